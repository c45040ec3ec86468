// The refresh pool: many routers' strands on a few threads, each strand's
// tasks one at a time, a strand's backlog started early enough, and
// threads the system refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "exporter/refresh_pool.h"
#include "util/thread_start.h"

namespace exporter {
namespace {

using namespace std::chrono_literals;
using Clock = RefreshPool::Clock;

template <class Done>
bool Eventually(Done done, std::chrono::milliseconds limit = 10000ms) {
  for (auto end = Clock::now() + limit; Clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

std::string Text(std::FILE* f) {
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(RefreshPoolConcurrencyTest, ManyStrandsShareAFewThreadsAndEachRunsOneTaskAtATime) {
  constexpr int kStrands = 200, kTasks = 3;
  auto pool = std::make_shared<RefreshPool>(Console(stdout, stderr), 4);
  std::atomic<int> done{0};
  std::atomic<bool> overlapped{false};
  std::atomic<std::size_t> most_threads{0};
  {
    std::vector<std::unique_ptr<Refresher>> strands;
    std::vector<std::atomic<int>> in_flight(kStrands);
    for (int s = 0; s < kStrands; ++s) {
      strands.push_back(std::make_unique<Refresher>(pool));
      for (int t = 0; t < kTasks; ++t) {
        strands.back()->After(std::chrono::milliseconds(t), [&, s] {
          if (++in_flight[s] > 1) overlapped = true;
          std::this_thread::sleep_for(1ms);
          const std::size_t threads = pool->threads();
          for (std::size_t m = most_threads; m < threads && !most_threads.compare_exchange_weak(m, threads);) {
          }
          --in_flight[s];
          ++done;
        });
      }
    }
    ASSERT_TRUE(Eventually([&] { return done == kStrands * kTasks; }));
  }  // the strands go before in_flight
  EXPECT_FALSE(overlapped);
  EXPECT_LE(most_threads, 5u) << "the timer and at most 4 workers";
  EXPECT_LE(pool->threads(), 5u);
}

// Three tasks that each must start by three seconds from now, no sooner
// than 2.9 s, and say they take a second: the first starts about a second
// from now, so that the third can start by its time after the others; not
// at 2.9 s, one after the other. Alone, a task waits for its from.
TEST(RefreshPoolConcurrencyTest, TasksDueTogetherStartEarlyEnoughForTheBacklog) {
  const struct {
    int tasks;
    Clock::duration earliest, before;  // when the first starts
  } cases[] = {{3, 900ms, 2s}, {1, 2900ms, 3500ms}};
  auto pool = std::make_shared<RefreshPool>(Console(stdout, stderr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tasks);
    Refresher strand(pool);
    std::atomic<int> ran{0};
    std::atomic<Clock::rep> first_start{0};
    const Clock::time_point now = Clock::now();
    for (int i = 0; i < c.tasks; ++i) {
      strand.At(now + 2900ms, now + 3s, 1s, [&] {
        if (ran++ == 0) first_start = (Clock::now() - now).count();
      });
    }
    ASSERT_TRUE(Eventually([&] { return ran == c.tasks; }));
    const Clock::duration started = Clock::duration(first_start.load());
    EXPECT_GE(started, c.earliest);
    EXPECT_LT(started, c.before);
  }
}

// A starter that refuses every thread after the first `allowed`, until
// told otherwise.
struct Starter {
  std::atomic<int> allowed;
  std::atomic<int> started{0};
  RefreshPool::ThreadStarter Get() {
    return [this](std::function<void()> body) -> util::Expected<std::jthread> {
      if (started >= allowed) return util::Fail(std::make_error_code(std::errc::resource_unavailable_try_again).message());
      ++started;
      return util::StartThread(std::move(body));
    };
  }
};

TEST(RefreshPoolConcurrencyTest, RefusedThreadsAreToldOnceAndTheWorkGoesOnOrIsTriedAgain) {
  const struct {
    int allowed;         // threads the system gives at first: none, or the timer only
    bool runs_at_first;  // without a worker the timer runs the tasks itself
  } cases[] = {{0, false}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allowed);
    std::FILE* out = std::tmpfile();
    Starter starter{c.allowed};
    auto pool = std::make_shared<RefreshPool>(Console(out, out), 4, starter.Get());
    Refresher strand(pool);
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) strand.After(0ms, [&] { ++ran; });
    if (c.runs_at_first) {
      EXPECT_TRUE(Eventually([&] { return ran == 3; }));
    } else {
      std::this_thread::sleep_for(1200ms);
      strand.After(0ms, [&] { ++ran; });  // past the pause: tried again, refused again
      EXPECT_EQ(ran, 0);
    }
    const std::string lines = Text(out);
    EXPECT_EQ(lines, "cannot start a refresh thread: Resource temporarily unavailable (" + std::to_string(c.allowed) +
                         " running); trying again in 1 s\n")
        << "one line for a run of refusals";
    // The system gives threads again: the next start after the pause works.
    starter.allowed = 100;
    std::this_thread::sleep_for(1100ms);
    strand.After(0ms, [&] { ++ran; });
    EXPECT_TRUE(Eventually([&] { return ran == (c.runs_at_first ? 4 : 5); }));
    EXPECT_GE(pool->threads(), 2u);
    std::fclose(out);
  }
}

}  // namespace
}  // namespace exporter
