// Bounds how long the server's connections may wait outside a request,
// so that clients that connect and send nothing (or a head byte by byte,
// or half a TLS handshake) cannot hold every place and lock scrapers out.
//
// A connection is either waiting (for its first complete request, TLS
// handshake included, or for the next one on a kept-alive connection) or
// inside a request (complete, being served or answered). A kept-alive one
// waits from when its answer was ready, not from when the server noticed
// it went out, so that connections answered one after the other wait in
// that order however the server's threads are scheduled. A waiting one is
// closed once it has waited head_timeout for its first request, however
// slowly its bytes come, or keep_alive_timeout for a later one; and when
// the server is full, the one that has waited the longest makes room for a
// new connection. A connection inside a request is never closed here.
//
// Closing is shutdown(2) of the socket: libmicrohttpd, which owns it, then
// reads its end and closes it as it would any other. It reports a
// connection closed before it closes the socket, so a socket still known
// here is still that connection's.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <thread>

#include "util/mutex.h"

namespace net {

class ConnectionWatch {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    std::chrono::milliseconds head_timeout{10'000};
    std::chrono::milliseconds keep_alive_timeout{120'000};
  };
  // One per connection, from Opened until Closed.
  class Connection;

  explicit ConnectionWatch(Options options);
  ~ConnectionWatch();  // stops the thread that closes what waited too long
  ConnectionWatch(const ConnectionWatch&) = delete;
  ConnectionWatch& operator=(const ConnectionWatch&) = delete;

  // A new connection on socket fd, waiting for its first request; kept
  // stays alive until it is Closed.
  Connection* Opened(int fd, std::shared_ptr<const void> kept = nullptr);
  // Its request is complete: it is not closed until Waiting.
  void InRequest(Connection* c);
  // Its answer, ready at answered, went out: it waits for the next request.
  void Waiting(Connection* c, Clock::time_point answered);
  // libmicrohttpd is done with it; c is gone.
  void Closed(Connection* c);

  // Closes the connection that has waited the longest; false when none
  // waits.
  bool MakeRoom();

  // The connections waiting at this moment.
  std::size_t waiting() const;

 private:
  using Queue = std::list<Connection*>;
  // In the order of since.
  void Enqueue(Connection* c, Queue& queue, Clock::time_point since) REQUIRES(mu_);
  void Dequeue(Connection* c) REQUIRES(mu_);
  void Close(Connection* c) REQUIRES(mu_);
  void Run(std::stop_token stop);

  const Options options_;
  mutable util::Mutex mu_;
  util::CondVar changed_;  // a queue's front, or stopping
  Queue first_ GUARDED_BY(mu_);  // waiting for the first request, oldest first
  Queue kept_ GUARDED_BY(mu_);   // waiting for a later request, oldest first
  std::jthread closer_;          // last: started once the rest is ready
};

}  // namespace net
