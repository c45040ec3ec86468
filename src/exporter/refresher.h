// One router's background work: tasks run after a delay, one after another
// on one thread of its own, so a router is asked by at most one background
// request at a time and one router's slow answers never hold up another's.
// The result caches use it to fetch results again before their lifetimes
// end (result_cache.h).
//
// The thread starts with the first task and is stopped and joined when the
// refresher is destroyed; tasks not yet due are dropped then. A task that
// runs while the refresher is destroyed finishes first, so whatever tasks
// use must outlive the refresher (its owner declares it after them).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace exporter {

class Refresher {
 public:
  using Clock = std::chrono::steady_clock;

  Refresher() = default;
  Refresher(const Refresher&) = delete;
  Refresher& operator=(const Refresher&) = delete;
  ~Refresher();

  // Runs task on the refresher's thread once delay has passed.
  void After(Clock::duration delay, std::function<void()> task);

  // Tasks waiting (for tests).
  std::size_t Waiting() const;

 private:
  void Run(std::stop_token stop);

  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  std::multimap<Clock::time_point, std::function<void()>> tasks_;  // by due time; guarded by mu_
  bool stopping_ = false;                                          // guarded by mu_
  std::jthread thread_;  // started by the first task; guarded by mu_
};

}  // namespace exporter
