// The HTTP server (libmicrohttpd): one listening address, IPv4 or IPv6
// (an empty host listens on both where the host has IPv6), exact-path
// routing, any method, a thread per connection with keep-alive, no time
// limits and no practical limit on concurrent connections. Every other path
// answers 404 "404 page not found". Request bodies are read and dropped.
// Accepted connections have TCP_NODELAY set and each answer goes out in one
// write. Optionally HTTPS (tls_server.h) and basic authentication of every
// request (basic_auth.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/basic_auth.h"
#include "net/http_handler.h"
#include "net/tls_server.h"
#include "util/error.h"

namespace net {

struct Route {
  std::string path;  // matched exactly against the decoded request path
  std::shared_ptr<HttpHandler> handler;
};

struct HttpServerOptions {
  // Serves HTTPS with this certificate and client policy instead of HTTP;
  // a connection whose handshake fails is closed without an answer.
  std::optional<TlsServerConfig> tls;
  // When set, every request (any path, any method) without its credentials
  // is answered 401 "Unauthorized" with its challenge and reaches no handler.
  std::shared_ptr<const BasicAuth> basic_auth;
};

class HttpServer {
 public:
  // Listens on address, "host:port": an empty host means all interfaces,
  // an empty address all interfaces on port 80, "[::1]:9042" an IPv6 host.
  // Fails when the address is malformed or cannot be bound, or the TLS
  // material cannot be used.
  static util::Expected<std::unique_ptr<HttpServer>> Start(std::string_view address, std::vector<Route> routes,
                                                           HttpServerOptions options = {});
  ~HttpServer();  // stops listening and waits for the serving threads

  // The port actually bound (useful with port 0).
  int port() const;

  // Blocks until the server fails and returns why. The server reports no
  // failure once it runs, so this returns only when it is destroyed.
  util::Error Wait();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Start, then Wait: returns the error that ended serving.
util::Error ListenAndServe(std::string_view address, std::vector<Route> routes, HttpServerOptions options = {});

}  // namespace net
