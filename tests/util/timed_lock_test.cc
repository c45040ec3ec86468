#include "util/timed_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using std::chrono::steady_clock;

// A waiter gives up at its deadline while the lock is held, and gets it
// once the holder lets go, also from another thread.
TEST(TimedLock, WaitsUntilReleasedOrDeadline) {
  util::TimedLock lock;
  lock.lock();
  EXPECT_FALSE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock_until(steady_clock::now() + std::chrono::milliseconds(5)));
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.unlock();
  });
  EXPECT_TRUE(lock.try_lock_until(steady_clock::now() + std::chrono::seconds(30)));
  holder.join();
  lock.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
