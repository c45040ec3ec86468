// Waiting that a stop request cuts short: the background threads' pauses.
#pragma once

#include <chrono>
#include <stop_token>

#include "util/mutex.h"

namespace util {

// Waits until duration has passed or stop is requested, whichever comes
// first; true when stop was requested.
template <class Rep, class Period>
bool SleepUnlessStopped(std::stop_token stop, std::chrono::duration<Rep, Period> duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  Mutex mu;
  CondVar never_notified;
  MutexLock lock(mu);
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
    never_notified.WaitUntil(lock, stop, deadline);
  }
  return stop.stop_requested();
}

}  // namespace util
