#include "exporter/result_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace exporter {
namespace {

using Cache = ResultCache<std::string>;

// A load that counts its calls and answers with the text given.
struct Loader {
  std::atomic<int> calls{0};
  util::Expected<std::string> operator()(std::string text) {
    ++calls;
    return text;
  }
};

TEST(ResultCacheTest, LifetimeEdges) {
  struct Case {
    std::int64_t age;
    bool reloaded;
  };
  for (const Case& c : {Case{0, false}, Case{59, false}, Case{60, false}, Case{61, true}, Case{-5, false}}) {
    SCOPED_TRACE(c.age);
    Cache cache;
    auto r = cache.Read();
    Loader loader;
    auto first = cache.Get(r, "k", {1000, 60}, [&] { return loader("one"); });
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->loaded());
    auto second = cache.Get(r, "k", {1000 + c.age, 60}, [&] { return loader("two"); });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->loaded(), c.reloaded);
    EXPECT_EQ(*second->result, c.reloaded ? "two" : "one");
    EXPECT_EQ(cache.Peek("k")->Timestamp, c.reloaded ? 1000 + c.age : 1000);
  }
}

TEST(ResultCacheTest, FailedLoadIsRememberedForFiveSeconds) {
  Cache cache;
  auto r = cache.Read();
  ASSERT_TRUE(cache.Get(r, "k", {100, 30}, [] { return util::Expected<std::string>("old"); }));
  Loader loader;
  auto fail = [&]() -> util::Expected<std::string> {
    ++loader.calls;
    return util::Fail("down");
  };
  auto failed = cache.Get(r, "k", {131, 30}, fail);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "down");
  // The stale result is gone, the entry and its old timestamp stay.
  auto entry = cache.Peek("k");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Timestamp, 100);
  EXPECT_FALSE(entry->Result);
  // Lookups within five seconds get the same failure without a load; then
  // the key is loaded again.
  for (std::int64_t now : {131, 133, 135}) {
    SCOPED_TRACE(now);
    auto again = cache.Get(r, "k", {now, 30}, [&] { return loader("unused"); });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "down");
  }
  EXPECT_EQ(loader.calls, 1);
  EXPECT_FALSE(cache.Get(r, "k", {136, 30}, fail));
  EXPECT_EQ(loader.calls, 2);
  auto recovered = cache.Get(r, "k", {141, 30}, [&] { return loader("new"); });
  ASSERT_TRUE(recovered);
  EXPECT_EQ(loader.calls, 3);
  EXPECT_TRUE(recovered->loaded());
  EXPECT_EQ(*recovered->result, "new");
}

TEST(ResultCacheTest, EntryCreatedAlsoWhenTheFirstLoadFails) {
  Cache cache;
  auto r = cache.Read();
  EXPECT_FALSE(cache.Get(r, "k", {5, 30}, [] { return util::Expected<std::string>(util::Fail("x")); }));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.Peek("k")->Timestamp, 0);
}

TEST(ResultCacheTest, DropClearsOnlyTheResultItWasGiven) {
  Cache cache;
  auto r = cache.Read();
  auto old = cache.Get(r, "k", {100, 30}, [] { return util::Expected<std::string>("old"); });
  ASSERT_TRUE(old);
  // Another pass reloaded meanwhile: dropping the old page keeps the new one.
  ASSERT_TRUE(cache.Get(r, "k", {200, 30}, [] { return util::Expected<std::string>("new"); }));
  cache.Drop(r, "k", old->result);
  EXPECT_EQ(*cache.Peek("k")->Result, "new");
  auto current = cache.Get(r, "k", {200, 30}, [] { return util::Expected<std::string>("unused"); });
  cache.Drop(r, "k", current->result);
  EXPECT_FALSE(cache.Peek("k")->Result);
  EXPECT_EQ(cache.Peek("k")->Timestamp, 200);
}

// True once n callers wait for a load of key (or false after a generous
// time).
bool Waiting(const Cache& cache, std::string_view key, int n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cache.waiters(key) < n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A load that blocks until released, so that other callers pile up behind it.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(ResultCacheTest, ConcurrentCallersShareOneLoad) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    Cache cache;
    auto r = cache.Read();
    Gate gate;
    std::atomic<int> loads{0};
    auto load = [&]() -> util::Expected<std::string> {
      ++loads;
      gate.Wait();
      if (fails) return util::Fail("router down");
      return std::string("page");
    };
    constexpr int kCallers = 16;
    std::vector<std::future<util::Expected<Cache::Found>>> results;
    // A reader per caller, as every pass has its own.
    std::vector<Cache::Reader> readers(kCallers);
    for (int i = 0; i < kCallers; ++i) {
      readers[i] = cache.Read();
      results.push_back(std::async(std::launch::async, [&, i] { return cache.Get(readers[i], "k", {100, 30}, load); }));
    }
    // All but the one loading queue behind its load.
    EXPECT_TRUE(Waiting(cache, "k", kCallers - 1));
    gate.Open();
    int loaded_here = 0;
    for (auto& f : results) {
      auto r = f.get();
      if (fails) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "router down");
      } else {
        ASSERT_TRUE(r);
        EXPECT_EQ(*r->result, "page");
        loaded_here += r->loaded();
      }
    }
    // Waiting callers share the outcome.
    EXPECT_EQ(loads, 1);
    if (!fails) {
      EXPECT_EQ(loaded_here, 1);
    }
  }
}

TEST(ResultCacheTest, CachedKeyDoesNotWaitForAConcurrentLoadOfAnotherKey) {
  Cache cache;
  auto r = cache.Read();
  ASSERT_TRUE(cache.Get(r, "cached", {100, 30}, [] { return util::Expected<std::string>("ready"); }));
  Gate gate;
  std::promise<void> loading;
  auto slow_reader = cache.Read();
  auto slow = std::async(std::launch::async, [&] {
    return cache.Get(slow_reader, "slow", {100, 30}, [&]() -> util::Expected<std::string> {
      loading.set_value();
      gate.Wait();
      return std::string("late");
    });
  });
  loading.get_future().wait();
  // Neither a hit on another key nor a new key waits for the slow load.
  auto hit = std::async(std::launch::async, [&] {
    auto a = cache.Get(r, "cached", {110, 30}, [] { return util::Expected<std::string>("unused"); });
    auto b = cache.Get(r, "other", {110, 30}, [] { return util::Expected<std::string>("fresh"); });
    return a && b && *a->result == "ready" && *b->result == "fresh";
  });
  ASSERT_EQ(hit.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "blocked by another key's load";
  EXPECT_TRUE(hit.get());
  gate.Open();
  EXPECT_EQ(*slow.get()->result, "late");
}

// Passes that find results cached while others reload expired keys, drop
// results and add keys: every result a pass gets is whole and stays so for
// the pass (the sanitizers watch the memory).
TEST(ResultCacheTest, ConcurrentHitsReloadsAndDrops) {
  Cache cache;
  std::atomic<std::int64_t> now{1000};
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0}, loads{0};
  std::vector<std::thread> passes;
  for (int t = 0; t < 6; ++t) {
    passes.emplace_back([&, t] {
      for (int pass = 0; !stop || pass < 50; ++pass) {
        auto reader = cache.Read();
        std::vector<std::pair<std::string, const std::string*>> seen;
        for (int k = 0; k < 40; ++k) {
          const std::string key = "key" + std::to_string((k * 7 + t) % 40);
          auto found = cache.Get(reader, key, {now.load(), 2}, [&]() -> util::Expected<std::string> {
            ++loads;
            return key + "=" + std::string(100, 'x');
          });
          if (!found || found->result == nullptr) {
            ++bad;
            continue;
          }
          seen.emplace_back(key, found->result);
          if ((pass + k) % 13 == 0) cache.Drop(reader, key, found->result);
        }
        // Still whole at the end of the pass, dropped or replaced or not.
        for (const auto& [key, result] : seen) {
          if (!result->starts_with(key + "=") || result->size() != key.size() + 101) ++bad;
        }
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    now += 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  for (auto& p : passes) p.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(loads, 40);
  EXPECT_EQ(cache.size(), 40u);
}

// A lookup under a budget: a spent one loads nothing and waits for nobody,
// but still gets what is held.
TEST(ResultCacheTest, SpentBudgetOnlyTakesWhatIsHeld) {
  using namespace std::chrono_literals;
  Cache cache;
  auto r = cache.Read();
  ASSERT_TRUE(cache.Get(r, "held", {100, 30}, [] { return util::Expected<std::string>("value"); }));
  EXPECT_FALSE(cache.Get(r, "failed", {100, 30}, [] { return util::Expected<std::string>(util::Fail("down")); }));

  Loader loader;
  net::RequestBudget late(net::RequestBudget::Clock::now() - 1ms);
  net::RequestBudget timed_out;
  timed_out.NoteTimeout();
  for (net::RequestBudget* budget : {&late, &timed_out}) {
    const CacheWant want{101, 30, budget};
    auto held = cache.Get(r, "held", want, [&] { return loader("unused"); });
    ASSERT_TRUE(held);
    EXPECT_EQ(*held->result, "value");
    auto failed = cache.Get(r, "failed", want, [&] { return loader("unused"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "down");
    auto fresh = cache.Get(r, "fresh", want, [&] { return loader("unused"); });
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->result);
  }
  // Neither may a lookup that is told not to load.
  auto told = cache.Get(r, "fresh", {101, 30, nullptr, false}, [&] { return loader("unused"); });
  ASSERT_TRUE(told);
  EXPECT_FALSE(told->result);
  EXPECT_EQ(loader.calls, 0);
  EXPECT_EQ(cache.size(), 2u) << "a lookup that may not load creates no entry";
}

TEST(ResultCacheTest, LoadCutByItsBudgetIsNotRemembered) {
  Cache cache;
  auto r = cache.Read();
  net::RequestBudget budget;
  auto cut = cache.Get(r, "k", {100, 30, &budget}, [&]() -> util::Expected<std::string> {
    budget.NoteCut();  // as the client does for a request it refuses
    return util::Fail("not sent");
  });
  ASSERT_FALSE(cut);
  Loader loader;
  auto next = cache.Get(r, "k", {100, 30}, [&] { return loader("value"); });
  ASSERT_TRUE(next);
  EXPECT_EQ(loader.calls, 1);
}

TEST(ResultCacheTest, WaitForAConcurrentLoadEndsAtTheDeadline) {
  using namespace std::chrono_literals;
  Cache cache;
  auto r = cache.Read();
  Gate gate;
  std::promise<void> loading;
  auto slow_reader = cache.Read();
  auto slow = std::async(std::launch::async, [&] {
    return cache.Get(slow_reader, "k", {100, 30}, [&]() -> util::Expected<std::string> {
      loading.set_value();
      gate.Wait();
      return std::string("late");
    });
  });
  loading.get_future().wait();
  net::RequestBudget budget(net::RequestBudget::Clock::now() + 100ms);
  auto waited = cache.Get(r, "k", {100, 30, &budget}, [] { return util::Expected<std::string>("unused"); });
  ASSERT_TRUE(waited);
  EXPECT_FALSE(waited->result);
  EXPECT_TRUE(budget.Spent());
  gate.Open();
  EXPECT_EQ(*slow.get()->result, "late");
}

TEST(ResultCacheTest, ConcurrentWaiterSharingATimeOutHasItsBudgetSpent) {
  Cache cache;
  auto r = cache.Read();
  Gate gate;
  std::promise<void> loading;
  auto slow_reader = cache.Read();
  auto slow = std::async(std::launch::async, [&] {
    net::RequestBudget own;
    return cache.Get(slow_reader, "k", {100, 30, &own}, [&]() -> util::Expected<std::string> {
      loading.set_value();
      gate.Wait();
      own.NoteTimeout();  // as the client does when the router does not answer
      return util::Fail("timed out");
    });
  });
  loading.get_future().wait();
  net::RequestBudget budget;
  auto waiter = std::async(std::launch::async, [&] {
    return cache.Get(r, "k", {100, 30, &budget}, [] { return util::Expected<std::string>("unused"); });
  });
  EXPECT_TRUE(Waiting(cache, "k", 1));
  gate.Open();
  ASSERT_FALSE(slow.get());
  auto shared = waiter.get();
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().message, "timed out");
  EXPECT_TRUE(budget.TimedOut());
}

}  // namespace
}  // namespace exporter
