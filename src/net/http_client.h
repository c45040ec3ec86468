// The one process-wide HTTP client used for every request to the router.
// Safe for concurrent use; connections are kept alive and reused, redirects
// followed (at most 10), no cookies, TLS verified in the ordinary way,
// connect timeout 10 s, whole request 60 s (shorter when the request's
// budget has less time left), answer bodies of at most kMaxBodyBytes (curl
// itself bounds the header lines).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/request_budget.h"
#include "util/error.h"

namespace net {

// A router's answers are far smaller; a longer body ends the transfer with
// an error rather than filling memory.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent with a Content-Length, never chunked
  // When set, the request's time limits shrink to the time the budget has
  // left; a spent budget fails the request unsent ("not sent: ..."), and a
  // time-out spends it. Must outlive the request.
  RequestBudget* budget = nullptr;
};

struct ResponseHead {
  int status = 0;
  std::string status_text;  // code and reason phrase as the server sent them, e.g. "403 Forbidden"
  std::vector<Header> headers;

  // First value of a header, matched ignoring case; empty when absent.
  std::string_view Get(std::string_view name) const;
};

struct Response : ResponseHead {
  std::string body;
};

// Receives an answer as it arrives: the head of the final answer once, then
// the body in chunks. An error returned from either aborts the transfer and
// becomes the result of Stream, unchanged.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual util::Status OnHead(const ResponseHead&) { return {}; }
  virtual util::Status OnBody(std::string_view chunk) = 0;
};

// Whether url can be requested at all (it parses, http or https); the error
// names the URL, its password redacted.
util::Status CheckUrl(std::string_view url);

class HttpClient {
 public:
  static HttpClient& Shared();

  // The whole answer in memory.
  util::Expected<Response> Do(const Request& request);

  // The answer streamed into sink; returns the head.
  util::Expected<ResponseHead> Stream(const Request& request, BodySink& sink);

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

 private:
  HttpClient();
  ~HttpClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
