// Refresh ahead in the result cache, on the wall clock: lifetimes of two and
// three seconds, so each case runs for a few seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exporter/clock.h"
#include "exporter/refresh_pool.h"
#include "exporter/result_cache.h"

namespace exporter {
namespace {

using namespace std::chrono_literals;
using Cache = ResultCache<std::string>;

// The program's pool, shared by the routers of a test.
std::shared_ptr<RefreshPool> Pool() { return std::make_shared<RefreshPool>(Console(stdout, stderr)); }

// A router's cache with its strand, destroyed in that order's reverse,
// and the pool, kept running while the router lives.
struct Router {
  explicit Router(std::shared_ptr<RefreshPool> p) : pool(std::move(p)), refresher(pool) {}
  std::shared_ptr<RefreshPool> pool;
  Cache cache{&refresher};
  Refresher refresher;
};

// What a key's fetches do: counted, and failing or held back on demand.
struct Fetches {
  std::atomic<int> pass_loads{0}, refreshes{0};
  std::atomic<bool> refresh_fails{false};
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;  // refreshes wait while set

  void Hold(bool on) {
    std::lock_guard lock(mu);
    held = on;
    cv.notify_all();
  }
  auto Load() {
    return [this]() -> util::Expected<std::string> { return "pass" + std::to_string(++pass_loads); };
  }
  auto MakeRefresh() {
    return [this] {
      return Cache::Refresh([this](net::RequestBudget&) -> util::Expected<std::string> {
        const int n = ++refreshes;
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !held; });
        if (refresh_fails) return util::Fail("router down");
        return "refresh" + std::to_string(n);
      });
    };
  }
};

util::Expected<Cache::Found> Lookup(Cache& cache, Fetches& f, std::int64_t ttl, net::RequestBudget* budget = nullptr) {
  auto reader = cache.Read();
  return cache.Get(reader, "k", {WallClockSeconds(), ttl, budget}, f.Load(), f.MakeRefresh());
}

// Waits, a bounded time, until done() holds.
template <class Done>
bool Eventually(Done done, std::chrono::milliseconds limit = 15000ms) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(RefreshAheadConcurrencyTest, ReadKeyIsFetchedAgainBeforeItsEndAndScrapesNeverLoad) {
  Fetches f;  // outlives the router, whose refreshes use it
  Router r(Pool());
  ASSERT_TRUE(Lookup(r.cache, f, 3));
  const auto end = std::chrono::steady_clock::now() + 6500ms;
  int hits = 0;
  std::vector<std::int64_t> timestamps;
  while (std::chrono::steady_clock::now() < end) {
    auto found = Lookup(r.cache, f, 3);
    ASSERT_TRUE(found && found->result);
    EXPECT_EQ(found->from, CacheFrom::kCache);
    EXPECT_LE(WallClockSeconds() - found->timestamp, 3);
    if (timestamps.empty() || timestamps.back() != found->timestamp) timestamps.push_back(found->timestamp);
    ++hits;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(hits, 20);
  // The first load only; then a refresh in the last second of each
  // lifetime, so each result follows the last by one lifetime exactly.
  EXPECT_EQ(f.pass_loads, 1);
  EXPECT_EQ(f.refreshes, 2);
  ASSERT_EQ(timestamps.size(), 3u);
  EXPECT_EQ(timestamps[1] - timestamps[0], 3);
  EXPECT_EQ(timestamps[2] - timestamps[1], 3);
}

TEST(RefreshAheadConcurrencyTest, UnreadKeyStopsBeingRefreshedAndItsEntryGoes) {
  Fetches f;  // outlives the router, whose refreshes use it
  Router r(Pool());
  ASSERT_TRUE(Lookup(r.cache, f, 2));
  // Unread: refreshed until two lifetimes have passed, then removed.
  ASSERT_TRUE(Eventually([&] { return r.cache.size() == 0; }));
  const int refreshes = f.refreshes;
  EXPECT_LE(refreshes, 3);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(f.refreshes, refreshes);
  EXPECT_EQ(r.refresher.Waiting(), 0u);
  // Read again, it is loaded as new.
  auto again = Lookup(r.cache, f, 2);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->loaded());
}

TEST(RefreshAheadConcurrencyTest, FailedRefreshLeavesTheResultToExpireAndTheNextLookupLoads) {
  Fetches f;  // outlives the router, whose refreshes use it
  Router r(Pool());
  f.refresh_fails = true;
  ASSERT_TRUE(Lookup(r.cache, f, 2));
  const std::int64_t loaded_at = WallClockSeconds();
  ASSERT_TRUE(Eventually([&] { return f.refreshes == 1; }));
  // Still served until its end; the failure is not remembered.
  auto held = Lookup(r.cache, f, 2);
  ASSERT_TRUE(held);
  EXPECT_EQ(*held->result, "pass1");
  while (WallClockSeconds() - loaded_at <= 2) std::this_thread::sleep_for(20ms);
  auto next = Lookup(r.cache, f, 2);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->loaded());
  EXPECT_EQ(*next->result, "pass2");
  EXPECT_EQ(f.refreshes, 1) << "one refresh per result";
}

TEST(RefreshAheadConcurrencyTest, RoutersRefreshApartAndALateRefreshIsWaitedForOnlyUntilTheDeadline) {
  Fetches slow_fetches, quick_fetches;
  // One pool, as in the program: the slow router's strand holds one
  // worker, the other's runs on another.
  const std::shared_ptr<RefreshPool> pool = Pool();
  Router slow(pool), quick(pool);
  slow_fetches.Hold(true);
  ASSERT_TRUE(Lookup(slow.cache, slow_fetches, 2));
  const std::int64_t loaded_at = WallClockSeconds();
  ASSERT_TRUE(Lookup(quick.cache, quick_fetches, 2));
  ASSERT_TRUE(Eventually([&] { return slow_fetches.refreshes == 1; }));
  // The slow router's refresh hangs; the other router's, read meanwhile,
  // go on.
  EXPECT_TRUE(Eventually([&] {
    (void)Lookup(quick.cache, quick_fetches, 2);
    return quick_fetches.refreshes >= 2;
  }));
  EXPECT_EQ(quick_fetches.pass_loads, 1);
  // Past its end the slow result is not served; a lookup shares the
  // refresh in flight, for no longer than its deadline.
  while (WallClockSeconds() - loaded_at <= 2) std::this_thread::sleep_for(20ms);
  net::RequestBudget budget(net::RequestBudget::Clock::now() + 300ms);
  auto waited = Lookup(slow.cache, slow_fetches, 2, &budget);
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->from, CacheFrom::kNone);
  EXPECT_EQ(slow_fetches.pass_loads, 1);
  slow_fetches.Hold(false);
}

}  // namespace
}  // namespace exporter
