#include "net/check_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace net {
namespace {

TEST(CheckPool, RunsChecksAtALowerPriorityAndDropsThoseNoLongerWanted) {
  CheckPool pool(1);
  const int own_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  int check_nice = own_nice;
  EXPECT_EQ(pool.Run([&] {
                       check_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
                       return true;
                     },
                     {}),
            true);
  EXPECT_GT(check_nice, own_nice);
  EXPECT_EQ(pool.Run([] { return false; }, [] { return true; }), false);
  EXPECT_EQ(pool.Run([] { return true; }, [] { return false; }), std::nullopt);  // gone before

  // The only thread is busy: a check whose requester goes while it waits
  // never runs.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> busy{false};
  auto first = std::async(std::launch::async, [&] {
    return pool.Run([&] {
                      busy = true;
                      released.wait();
                      return true;
                    },
                    {});
  });
  while (!busy) std::this_thread::yield();
  std::atomic<bool> ran{false};
  std::atomic<int> asked{0};
  EXPECT_EQ(pool.Run([&] { return ran = true; }, [&] { return ++asked < 3; }), std::nullopt);
  EXPECT_FALSE(ran);
  release.set_value();
  EXPECT_EQ(first.get(), true);
  EXPECT_EQ(pool.Run([] { return true; }, [] { return true; }), true);  // the pool goes on
}

}  // namespace
}  // namespace net
