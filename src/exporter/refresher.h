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
#include <cstdint>
#include <functional>
#include <map>
#include <thread>

#include "util/mutex.h"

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

  mutable util::Mutex mu_;
  util::CondVar changed_;
  std::multimap<Clock::time_point, std::function<void()>> tasks_ GUARDED_BY(mu_);  // by due time
  bool stopping_ GUARDED_BY(mu_) = false;
  std::jthread thread_ GUARDED_BY(mu_);  // started by the first task
};

}  // namespace exporter
