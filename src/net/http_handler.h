// The server side of one HTTP exchange, as a handler sees it: the request's
// method, path and headers, and a response writer. The HTTP server adapts
// its connections to these; an in-memory writer can stand in for it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "util/error.h"

namespace net {

// Header fields in the order set; names matched ignoring case, each name
// may carry several values.
class HeaderMap {
 public:
  // Replaces every value of name by value.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  // The first value of name; empty when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Del(std::string_view name);

  // Room for n fields, so that filling them does not reallocate.
  void Reserve(std::size_t n) { fields_.reserve(n); }
  const std::vector<Header>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Header> fields_;
};

// One parameter of a request's query.
struct QueryParam {
  std::string name;
  std::string value;
};

struct ServerRequest {
  std::string method;  // empty for an in-memory request
  std::string path;    // decoded, without the query
  HeaderMap header;
  // The query's parameters in the order sent, names and values decoded
  // (percent-escapes, "+" as a blank); a parameter without "=" has an
  // empty value.
  std::vector<QueryParam> query;

  // The values of the parameter name (matched exactly), in order.
  std::vector<std::string_view> QueryValues(std::string_view name) const;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The headers to send; changes after the first WriteHeader or Write have
  // no effect on what is sent.
  virtual HeaderMap& Header() = 0;
  // Sets the status; only the first call counts. Write without it sends 200.
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes; returns the count written.
  virtual util::Expected<std::size_t> Write(std::string_view data) = 0;
  // Write, taking the bytes over: a writer that keeps the body can adopt
  // the buffer instead of copying it (an answer is often the whole body).
  virtual util::Expected<std::size_t> WriteOwned(std::string data) { return Write(data); }
  // Write, sharing the bytes, which must not change: a writer that sends
  // them as they are can hold the buffer instead of copying it (one answer
  // sent to several requests).
  virtual util::Expected<std::size_t> WriteShared(std::shared_ptr<const std::string> data) { return Write(*data); }
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // May run on several threads at once.
  virtual void Serve(const ServerRequest& request, ResponseWriter& response) = 0;
};

}  // namespace net
