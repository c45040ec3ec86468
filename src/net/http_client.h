// The HTTP client a router is read with: its settings (the certificates its
// https certificate is verified against, the time limits) and the
// connection pool it keeps its connections in. Every router holds its own
// client, handed in where the router is built; clients are small values,
// copied freely, and safe for concurrent use.
//
// Connections are kept alive and reused (in the pool, see
// connection_pool.h), redirects followed (at most 10; for requests with
// credentials only while they stay at the router), no cookies, TLS
// verified in the ordinary way (against the system's roots or the
// certificates of HttpClientOptions; verification cannot be turned off),
// the user information of a URL never sent, connect and whole-request time
// limits per client (shorter when the request's budget has less time
// left), answer bodies bounded per request (curl itself bounds the header
// lines).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/connection_pool.h"
#include "net/request_budget.h"
#include "util/error.h"

namespace net {

// The body bound of a request that sets none of its own.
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
  // A longer answer body ends the transfer with "answer body larger than
  // ...": each kind of answer is bounded well above what a router sends.
  std::size_t max_body_bytes = kMaxBodyBytes;
  // For a request that carries credentials (an Authorization, a login
  // answer, a session id): the base URL of the router they are for. The
  // request is sent only when its URL has that scheme, host and port ("not
  // sent: it leads elsewhere than the router at ..." otherwise), and
  // redirects are followed only while they stay there: a redirect that
  // leaves is the answer, unfollowed. Empty: redirects followed anywhere.
  std::string same_origin_as;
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

struct HttpClientOptions {
  // PEM certificates that an https server's certificate is verified
  // against instead of the system's roots (a router's self-signed one);
  // empty: the system's roots.
  std::string ca_pem;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{60'000};  // the whole request, answer included
};

class HttpClient {
 public:
  // pool null: a pool of the client's own (and of its copies).
  explicit HttpClient(HttpClientOptions options = {}, std::shared_ptr<ConnectionPool> pool = nullptr);

  const HttpClientOptions& Options() const;
  const std::shared_ptr<ConnectionPool>& Pool() const { return pool_; }

  // The whole answer in memory.
  util::Expected<Response> Do(const Request& request) const;

  // The answer streamed into sink; returns the head.
  util::Expected<ResponseHead> Stream(const Request& request, BodySink& sink) const;


  struct Settings;  // the options made ready for curl (http_client.cc)

 private:
  // Shared by copies: a router's settings are held once however many
  // routers share them.
  std::shared_ptr<const Settings> settings_;
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace net
