#include "serving/shared_answer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace serving {
namespace {

using Clock = AnswerRounds::Clock;

constexpr auto kPatience = std::chrono::seconds(30);  // every wait ends by itself

// A make that blocks until released and counts its calls.
class SlowMake {
 public:
  Answer operator()(Clock::time_point first_arrival) {
    {
      std::unique_lock lock(mu_);
      arrivals_.push_back(first_arrival);
      cv_.notify_all();
      cv_.wait_for(lock, kPatience, [&] { return open_; });
    }
    Answer a;
    a.body = std::make_shared<const std::string>("answer " + std::to_string(++made_));
    return a;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitForCalls(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return arrivals_.size() >= n; });
  }
  std::vector<Clock::time_point> arrivals() {
    std::lock_guard lock(mu_);
    return arrivals_;
  }
  int made() const { return made_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::vector<Clock::time_point> arrivals_;
  std::atomic<int> made_{0};
};

bool WaitUntilWaiting(const AnswerRounds& rounds, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (rounds.waiting() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Requests that come while an answer is being made wait for the next one,
// made once for all of them, after they arrived, with the first one's
// arrival; the running answer is not handed to them.
TEST(AnswerRoundsTest, ConcurrentRequestsShareTheNextAnswer) {
  AnswerRounds rounds;
  SlowMake make;
  const AnswerKind kind;
  const Clock::time_point t0 = Clock::now();
  auto first = std::async(std::launch::async, [&] { return rounds.Take(kind, t0, std::ref(make)); });
  EXPECT_TRUE(make.WaitForCalls(1));
  const Clock::time_point t1 = t0 + std::chrono::seconds(1), t2 = t0 + std::chrono::seconds(2);
  auto second = std::async(std::launch::async, [&] { return rounds.Take(kind, t1, std::ref(make)); });
  EXPECT_TRUE(WaitUntilWaiting(rounds, 1));
  auto third = std::async(std::launch::async, [&] { return rounds.Take(kind, t2, std::ref(make)); });
  EXPECT_TRUE(WaitUntilWaiting(rounds, 2));
  make.Open();
  const auto a = first.get(), b = second.get(), c = third.get();
  EXPECT_EQ(*a->body, "answer 1");
  EXPECT_EQ(*b->body, "answer 2");
  EXPECT_EQ(b, c) << "one answer for both";
  EXPECT_EQ(make.made(), 2);
  EXPECT_EQ(make.arrivals(), (std::vector<Clock::time_point>{t0, t1}));
  EXPECT_EQ(rounds.waiting(), 0u);

  // Alone, a request makes its own answer at once.
  Answer own = [] {
    Answer x;
    x.body = std::make_shared<const std::string>("alone");
    return x;
  }();
  EXPECT_EQ(*rounds.Take(kind, t2, [&](Clock::time_point) { return own; })->body, "alone");
}

// Requests of another kind (format, encoding, waiting time) neither wait
// for nor share an answer being made.
TEST(AnswerRoundsTest, ConcurrentRequestsOfOtherKindsAreAnsweredOnTheirOwn) {
  AnswerRounds rounds;
  SlowMake make;
  const AnswerKind plain;
  auto blocked = std::async(std::launch::async, [&] { return rounds.Take(plain, Clock::now(), std::ref(make)); });
  EXPECT_TRUE(make.WaitForCalls(1));
  const AnswerKind others[] = {
      {metrics::Format::ProtoDelimited, false, std::nullopt},
      {metrics::Format::Text, true, std::nullopt},
      {metrics::Format::Text, false, std::chrono::seconds(9)},
  };
  for (const AnswerKind& k : others) {
    auto answer = rounds.Take(k, Clock::now(), [](Clock::time_point) {
      Answer a;
      a.body = std::make_shared<const std::string>("own");
      return a;
    });
    EXPECT_EQ(*answer->body, "own");
  }
  make.Open();
  EXPECT_EQ(*blocked.get()->body, "answer 1");
}

}  // namespace
}  // namespace serving
