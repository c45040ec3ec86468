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
    Loader loader;
    auto first = cache.Get("k", 1000, 60, [&] { return loader("one"); });
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->loaded);
    auto second = cache.Get("k", 1000 + c.age, 60, [&] { return loader("two"); });
    ASSERT_TRUE(second);
    EXPECT_EQ(second->loaded, c.reloaded);
    EXPECT_EQ(*second->result, c.reloaded ? "two" : "one");
    EXPECT_EQ(cache.Peek("k")->Timestamp, c.reloaded ? 1000 + c.age : 1000);
  }
}

TEST(ResultCacheTest, FailedLoadKeepsNothingAndLoadsAgain) {
  Cache cache;
  ASSERT_TRUE(cache.Get("k", 100, 30, [] { return util::Expected<std::string>("old"); }));
  auto failed = cache.Get("k", 131, 30, [] { return util::Expected<std::string>(util::Fail("down")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "down");
  // The stale result is gone, the entry and its old timestamp stay.
  auto entry = cache.Peek("k");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Timestamp, 100);
  EXPECT_FALSE(entry->Result);
  // The same clock reading loads again: a failure is not remembered.
  Loader loader;
  auto again = cache.Get("k", 131, 30, [&] { return loader("new"); });
  ASSERT_TRUE(again);
  EXPECT_EQ(loader.calls, 1);
  EXPECT_EQ(*again->result, "new");
}

TEST(ResultCacheTest, EntryCreatedAlsoWhenTheFirstLoadFails) {
  Cache cache;
  EXPECT_FALSE(cache.Get("k", 5, 30, [] { return util::Expected<std::string>(util::Fail("x")); }));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.Peek("k")->Timestamp, 0);
}

TEST(ResultCacheTest, DropClearsOnlyTheResultItWasGiven) {
  Cache cache;
  auto old = cache.Get("k", 100, 30, [] { return util::Expected<std::string>("old"); });
  ASSERT_TRUE(old);
  // Another pass reloaded meanwhile: dropping the old page keeps the new one.
  ASSERT_TRUE(cache.Get("k", 200, 30, [] { return util::Expected<std::string>("new"); }));
  cache.Drop(*old->slot, old->result);
  EXPECT_EQ(*cache.Peek("k")->Result, "new");
  auto current = cache.Get("k", 200, 30, [] { return util::Expected<std::string>("unused"); });
  cache.Drop(*current->slot, current->result);
  EXPECT_FALSE(cache.Peek("k")->Result);
  EXPECT_EQ(cache.Peek("k")->Timestamp, 200);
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
    Gate gate;
    std::atomic<int> loads{0};
    std::atomic<int> started{0};
    auto load = [&]() -> util::Expected<std::string> {
      ++loads;
      gate.Wait();
      if (fails) return util::Fail("router down");
      return std::string("page");
    };
    constexpr int kCallers = 16;
    std::vector<std::future<util::Expected<Cache::Found>>> results;
    for (int i = 0; i < kCallers; ++i) {
      results.push_back(std::async(std::launch::async, [&] {
        ++started;
        return cache.Get("k", 100, 30, load);
      }));
    }
    while (started < kCallers) std::this_thread::yield();
    // Give the callers time to queue behind the first load; a late one
    // finds the result cached (or loads after a shared failure, see below).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.Open();
    int loadedHere = 0;
    for (auto& f : results) {
      auto r = f.get();
      if (fails) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "router down");
      } else {
        ASSERT_TRUE(r);
        EXPECT_EQ(*r->result, "page");
        loadedHere += r->loaded;
      }
    }
    if (!fails) {
      EXPECT_EQ(loads, 1);
      EXPECT_EQ(loadedHere, 1);
    } else {
      // Callers that were waiting share the failure; one that arrives after
      // it tries again, as any later lookup does.
      EXPECT_GE(loads, 1);
      EXPECT_LT(loads, kCallers);
    }
  }
}

TEST(ResultCacheTest, CachedKeyDoesNotWaitForALoadOfAnotherKey) {
  Cache cache;
  ASSERT_TRUE(cache.Get("cached", 100, 30, [] { return util::Expected<std::string>("ready"); }));
  Gate gate;
  std::promise<void> loading;
  auto slow = std::async(std::launch::async, [&] {
    return cache.Get("slow", 100, 30, [&]() -> util::Expected<std::string> {
      loading.set_value();
      gate.Wait();
      return std::string("late");
    });
  });
  loading.get_future().wait();
  // Neither a hit on another key nor a new key waits for the slow load.
  auto hit = std::async(std::launch::async, [&] {
    auto a = cache.Get("cached", 110, 30, [] { return util::Expected<std::string>("unused"); });
    auto b = cache.Get("other", 110, 30, [] { return util::Expected<std::string>("fresh"); });
    return a && b && *a->result == "ready" && *b->result == "fresh";
  });
  ASSERT_EQ(hit.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "blocked by another key's load";
  EXPECT_TRUE(hit.get());
  gate.Open();
  EXPECT_EQ(*slow.get()->result, "late");
}

}  // namespace
}  // namespace exporter
