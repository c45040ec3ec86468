// A mutual-exclusion lock whose waiters may give up at a deadline, for use
// with std::unique_lock. (Unlike std::timed_mutex, whose timed wait
// ThreadSanitizer cannot follow, it is built on a mutex and a condition
// variable, so the race checks see every hand-over.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace util {

class TimedLock {
 public:
  void lock() {
    std::unique_lock lock(mu_);
    released_.wait(lock, [this] { return !held_; });
    held_ = true;
  }

  bool try_lock() {
    std::lock_guard lock(mu_);
    if (held_) return false;
    held_ = true;
    return true;
  }

  // False when deadline came before the lock was free.
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock lock(mu_);
    if (!released_.wait_until(lock, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }

  void unlock() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable released_;
  bool held_ = false;  // guarded by mu_
};

}  // namespace util
