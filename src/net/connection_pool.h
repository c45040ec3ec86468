// The connections and TLS sessions that HTTP clients keep between
// requests. One pool serves every router of the process, so that
// the bound on idle connections is one bound however many routers there
// are; a connection or TLS session is reused only by a request whose
// settings (the certificates it trusts among them) match those it was made
// with, so clients with different settings share a pool safely.
//
// Thread-safe; the clients that use a pool share its ownership.
#pragma once

#include <cstddef>
#include <memory>

namespace net {

// Idle connections a pool keeps by default: enough for every scrape thread
// of a busy exporter, so concurrent calls do not close each other's.
inline constexpr std::size_t kMaxIdleConnections = 64;

class ConnectionPool {
 public:
  // Beyond max_idle idle connections, the one idle the longest is closed.
  explicit ConnectionPool(std::size_t max_idle = kMaxIdleConnections);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  std::size_t MaxIdle() const;

  // curl's share handle (a CURLSH*) that the pool's transfers attach to;
  // for the HTTP client only.
  void* CurlShare() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
