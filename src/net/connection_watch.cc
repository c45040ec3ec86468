#include "net/connection_watch.h"

#include <sys/socket.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

namespace net {

// Touched only under the watch's mu_.
class ConnectionWatch::Connection {
 public:
  Connection(int fd, std::shared_ptr<const void> kept) : fd(fd), kept(std::move(kept)) {}
  const int fd;
  const std::shared_ptr<const void> kept;
  Clock::time_point since{};      // when it began to wait
  Queue* queue = nullptr;         // first_ or kept_ while it waits; null inside a request or once closed
  Queue::iterator position{};     // in *queue
  bool closing = false;           // shut down here: it waits no more
};

ConnectionWatch::ConnectionWatch(Options options)
    : options_(options), closer_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

ConnectionWatch::~ConnectionWatch() {
  closer_.request_stop();
  {
    util::MutexLock lock(mu_);
    changed_.NotifyAll();
  }
  closer_.join();
}

void ConnectionWatch::Enqueue(Connection* c, Queue& queue, Clock::time_point since) {
  // Almost always at the end: only a kept-alive one noticed late goes
  // further in.
  auto at = queue.end();
  while (at != queue.begin() && (*std::prev(at))->since > since) --at;
  c->since = since;
  c->queue = &queue;
  c->position = queue.insert(at, c);
  if (c->position == queue.begin()) changed_.NotifyAll();
}

void ConnectionWatch::Dequeue(Connection* c) {
  if (c->queue == nullptr) return;
  c->queue->erase(c->position);
  c->queue = nullptr;
}

void ConnectionWatch::Close(Connection* c) {
  Dequeue(c);
  c->closing = true;
  (void)::shutdown(c->fd, SHUT_RDWR);
}

ConnectionWatch::Connection* ConnectionWatch::Opened(int fd, std::shared_ptr<const void> kept) {
  auto c = std::make_unique<Connection>(fd, std::move(kept));
  util::MutexLock lock(mu_);
  Enqueue(c.get(), first_, Clock::now());
  return c.release();  // deleted by Closed
}

void ConnectionWatch::InRequest(Connection* c) {
  util::MutexLock lock(mu_);
  Dequeue(c);
}

void ConnectionWatch::Waiting(Connection* c, Clock::time_point answered) {
  util::MutexLock lock(mu_);
  if (c->closing || c->queue != nullptr) return;
  Enqueue(c, kept_, answered);
}

void ConnectionWatch::Closed(Connection* c) {
  if (c == nullptr) return;  // never reported started
  std::unique_ptr<Connection> gone(c);
  util::MutexLock lock(mu_);
  Dequeue(c);
}

bool ConnectionWatch::MakeRoom() {
  util::MutexLock lock(mu_);
  Connection* oldest = nullptr;
  if (!first_.empty()) oldest = first_.front();
  if (!kept_.empty() && (oldest == nullptr || kept_.front()->since < oldest->since)) oldest = kept_.front();
  if (oldest == nullptr) return false;
  Close(oldest);
  return true;
}

std::size_t ConnectionWatch::waiting() const {
  util::MutexLock lock(mu_);
  return first_.size() + kept_.size();
}

void ConnectionWatch::Run(std::stop_token stop) {
  util::MutexLock lock(mu_);
  while (!stop.stop_requested()) {
    const Clock::time_point now = Clock::now();
    // Each queue is in the order its connections began to wait, and all in
    // one queue wait as long: the fronts are the first to be due.
    Clock::time_point next = now + options_.keep_alive_timeout + options_.head_timeout;
    for (auto [queue, timeout] : {std::pair{&first_, options_.head_timeout}, {&kept_, options_.keep_alive_timeout}}) {
      while (!queue->empty() && queue->front()->since + timeout <= now) Close(queue->front());
      if (!queue->empty()) next = std::min(next, queue->front()->since + timeout);
    }
    changed_.WaitUntil(lock, next);
  }
}

}  // namespace net
