// std::mutex with thread-safety annotations, and the locks that hold it, so
// that clang checks every GUARDED_BY member is used under its lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

#include "util/thread_annotations.h"

namespace util {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis that the caller holds the lock where it cannot see
  // it taken (a callback run under it); checks nothing.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds mu from construction to destruction, like std::unique_lock; also
// the lock a CondVar waits with.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.mu_) {}
  // Takes over mu, which the caller has locked already (try_lock).
  MutexLock(Mutex& mu, std::adopt_lock_t) REQUIRES(mu) : lock_(mu.mu_, std::adopt_lock) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Gives the lock up for a while (work that must not run under it), and
  // takes it again.
  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// A condition variable for a MutexLock. A wait gives the lock up and takes
// it again before it returns, so to the analysis the lock stays held: write
// the condition as a loop around Wait, not as a predicate lambda (a lambda
// is analysed on its own, without the lock). Every wait may also end
// without a notification; the forms with a stop token also end, returning
// false, once a stop is requested.
class CondVar {
 public:
  void Wait(MutexLock& lock) { cv_.wait(lock.lock_); }
  // False when deadline came first (the condition may hold all the same).
  template <class Clock, class Duration>
  bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv_.wait_until(lock.lock_, deadline) == std::cv_status::no_timeout;
  }
  bool Wait(MutexLock& lock, std::stop_token stop) {
    cv_.wait(lock.lock_, stop, WokenOnce());
    return !stop.stop_requested();
  }
  template <class Clock, class Duration>
  bool WaitUntil(MutexLock& lock, std::stop_token stop, const std::chrono::time_point<Clock, Duration>& deadline) {
    cv_.wait_until(lock.lock_, stop, deadline, WokenOnce());
    return !stop.stop_requested();
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  // The predicate of one plain wait: false before it, true after.
  struct WokenOnce {
    bool woken = false;
    bool operator()() { return std::exchange(woken, true); }
  };

  // _any: it also waits on a stop token.
  std::condition_variable_any cv_;
};

}  // namespace util
