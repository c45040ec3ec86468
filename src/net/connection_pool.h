// The connections and TLS sessions that HTTP clients keep between
// requests. One pool serves every router of the process, so that
// the bound on idle connections is one bound however many routers there
// are; a connection or TLS session is reused only by a request whose
// settings (the certificates it trusts among them) match those it was made
// with, so clients with different settings share a pool safely.
//
// A kept connection lives in the curl handle that last used it, and the
// pool keeps such handles idle, each with at most one connection, by the
// origin it was for: a request takes one for its origin (or a new one) and
// has it to itself until it gives it back. Only TLS sessions are shared
// between handles (curl's share, under the pool's locks): curl's shared
// connection cache is not safe for transfers on several threads at once
// (a known limitation of curl; under the concurrent first loads of many
// probed routers it corrupted the heap). An idle handle also holds a
// socket pair of its own (curl's wake-up), so a kept connection costs
// three descriptors, all within max_idle.
//
// Thread-safe; the clients that use a pool share its ownership.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace net {

// Idle connections a pool keeps by default: enough for every scrape thread
// of a busy exporter, so concurrent calls do not close each other's.
inline constexpr std::size_t kMaxIdleConnections = 64;

class ConnectionPool {
 public:
  // Beyond max_idle idle handles, the one idle the longest is cleaned up,
  // which closes its connection.
  explicit ConnectionPool(std::size_t max_idle = kMaxIdleConnections);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  std::size_t MaxIdle() const;
  // Handles kept idle at this moment.
  std::size_t Idle() const;

  // A curl handle (a CURL*) taken from the pool for one transfer, given
  // back when the lease ends. It must not outlive the pool.
  class Lease {
   public:
    Lease(Lease&& o) noexcept : pool_(o.pool_), origin_(std::move(o.origin_)), handle_(o.handle_) { o.handle_ = nullptr; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    // Null when curl could not make one (out of memory).
    void* get() const { return handle_; }

   private:
    friend class ConnectionPool;
    Lease(const ConnectionPool* pool, std::string origin, void* handle)
        : pool_(pool), origin_(std::move(origin)), handle_(handle) {}
    const ConnectionPool* pool_;
    std::string origin_;
    void* handle_;
  };
  // For a request to origin ("scheme://host:port"): the handle idle the
  // shortest time among those last used there (with curl's default
  // options and its connection); else a new one. Either is set to use the
  // pool's TLS sessions and to keep one connection.
  Lease Take(std::string origin) const;

 private:
  void Give(std::string origin, void* handle) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
