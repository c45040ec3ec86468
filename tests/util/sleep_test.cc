#include "util/sleep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A pause ends when its time has passed, or at once when a stop comes.
TEST(SleepUnlessStopped, EndsByTimeOrByStop) {
  std::stop_source source;
  EXPECT_FALSE(util::SleepUnlessStopped(source.get_token(), 1ms));
  std::thread stopper([&] {
    std::this_thread::sleep_for(10ms);
    source.request_stop();
  });
  EXPECT_TRUE(util::SleepUnlessStopped(source.get_token(), 1h));
  stopper.join();
  EXPECT_TRUE(util::SleepUnlessStopped(source.get_token(), 1h));
}

}  // namespace
