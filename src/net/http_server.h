// The HTTP server (libmicrohttpd): one listening address, IPv4 or IPv6
// (an empty host listens on both where the host has IPv6), exact-path
// routing, any method, keep-alive. Every other path answers 404 "404 page
// not found". Accepted connections have TCP_NODELAY and TCP keep-alive set
// and each answer goes out in one write. Optionally HTTPS (tls_server.h)
// and basic authentication of every request (basic_auth.h).
//
// What one client can cost is bounded. The first kThreadedConnections
// connections are served by a thread each, the fastest way for the few
// that scrapers keep open; a connection beyond those that waits for (or
// slowly sends) a request holds no thread, and its complete request is
// served on a thread of its own (mhd_runner.h), up to kMaxServingThreads at
// once, later ones waiting in turn. Either way scrapes overlap freely and
// may wait on a router for as long as they take. Waiting for a request is
// bounded in time (head_timeout, keep_alive_timeout), and when every place
// is held, the connection that has waited the longest outside a request is
// closed to make room for a new one, so a scraper always gets in.
// Request heads may take about 32 KiB (more answers 431); request bodies
// are read and dropped up to kMaxRequestBody (a longer declared body
// answers 413, a longer chunked one ends the connection). Connections
// beyond the connection limit, when none waits to make room, are closed as
// soon as they are accepted.
#pragma once

#include <chrono>
#include <cstddef>
#include <chrono>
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

inline constexpr std::size_t kThreadedConnections = 128;
inline constexpr std::size_t kMaxServingThreads = 256;
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;

// The connections a server may hold under a descriptor limit: room stays
// for what else the process opens (router connections, files it reads,
// the listening socket, the server's own event descriptors).
std::size_t ConnectionLimitFor(std::size_t descriptor_limit);

struct HttpServerOptions {
  // Serves HTTPS with this certificate and client policy instead of HTTP;
  // a connection whose handshake fails is closed without an answer.
  std::optional<TlsServerConfig> tls;
  // When set, every request (any path, any method) without its credentials
  // is answered 401 "Unauthorized" with its challenge and reaches no handler.
  std::shared_ptr<const BasicAuth> basic_auth;
  // Connections held at once; 0: ConnectionLimitFor the process's soft
  // descriptor limit when the server starts.
  std::size_t max_connections = 0;
  // Connections served by a thread each; more wait in epoll.
  std::size_t threaded_connections = kThreadedConnections;
  // A new connection that has not sent its first complete request head
  // (TLS handshake included) within head_timeout is closed, and a kept-alive
  // one that has not sent its next within keep_alive_timeout
  // (connection_watch.h).
  std::chrono::milliseconds head_timeout{10'000};
  std::chrono::milliseconds keep_alive_timeout{120'000};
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
  // The connections it holds at most.
  std::size_t connection_limit() const;
  // At this moment: the connections it holds (from their accept until they
  // are closed), and those of them that wait outside a request. Lags
  // behind the clients: a connection a client closed is held until the
  // server has read the end, a new one waits once the server took it in.
  struct Held {
    std::size_t connections = 0;
    std::size_t waiting = 0;
  };
  Held held() const;

  // Replaces the basic authentication (null: none) for the requests that
  // arrive from now on; a request being checked finishes its check.
  void SetBasicAuth(std::shared_ptr<const BasicAuth> basic_auth);

  // Serves the connections that start from now on with credential (made
  // from TLS settings that differ from the server's only in certificate
  // and key); open connections keep theirs. Nothing without TLS.
  void SetTlsCredential(std::shared_ptr<const TlsCredential> credential);

  // The orderly end: from now on requests are refused (their connections
  // closed without an answer), and waits up to grace for the requests
  // already being served to be answered. True when none is left; the
  // destructor then ends the rest.
  bool Drain(std::chrono::milliseconds grace);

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
