// A mutual-exclusion lock whose waiters may give up at a deadline, for use
// with std::unique_lock. (Unlike std::timed_mutex, whose timed wait
// ThreadSanitizer cannot follow, it is built on a mutex and a condition
// variable, so the race checks see every hand-over.)
#pragma once

#include <chrono>

#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace util {

class CAPABILITY("mutex") TimedLock {
 public:
  void lock() ACQUIRE() {
    MutexLock lock(mu_);
    while (held_) released_.Wait(lock);
    held_ = true;
  }

  bool try_lock() TRY_ACQUIRE(true) {
    MutexLock lock(mu_);
    if (held_) return false;
    held_ = true;
    return true;
  }

  // False when deadline came before the lock was free.
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) TRY_ACQUIRE(true) {
    MutexLock lock(mu_);
    while (held_) {
      if (!released_.WaitUntil(lock, deadline) && held_) return false;
    }
    held_ = true;
    return true;
  }

  void unlock() RELEASE() {
    {
      MutexLock lock(mu_);
      held_ = false;
    }
    released_.NotifyOne();
  }

 private:
  Mutex mu_;
  CondVar released_;
  bool held_ GUARDED_BY(mu_) = false;
};

}  // namespace util
