#include "util/epochs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace util {
namespace {

// Sets a flag when destroyed.
struct Watched {
  explicit Watched(std::atomic<bool>& gone) : gone_(gone) {}
  ~Watched() { gone_ = true; }
  std::atomic<bool>& gone_;
};

TEST(EpochsTest, RetiredObjectLivesUntilThePinsOfItsTimeAreGone) {
  Epochs epochs;
  std::atomic<bool> gone{false};
  auto early = std::make_unique<Epochs::Pin>(epochs);
  epochs.Retire(std::make_shared<Watched>(gone));
  // A reader pinned after the retirement cannot have seen the object, but
  // the one pinned before may still use it.
  Epochs::Pin late(epochs);
  EXPECT_FALSE(gone);
  early.reset();
  EXPECT_TRUE(gone) << "freed when the last reader that could see it left";
  EXPECT_EQ(epochs.Waiting(), 0u);
}

TEST(EpochsTest, WithoutReadersRetiringFreesAtOnce) {
  Epochs epochs;
  std::atomic<bool> gone{false};
  epochs.Retire(std::make_shared<Watched>(gone));
  EXPECT_TRUE(gone);
  // Pins that come and go leave nothing behind.
  for (int i = 0; i < 3; ++i) {
    Epochs::Pin pin(epochs);
    std::atomic<bool> next{false};
    epochs.Retire(std::make_shared<Watched>(next));
    EXPECT_FALSE(next);
  }
  EXPECT_EQ(epochs.Waiting(), 0u);
}

// Readers follow a pointer that writers replace and retire; a reader that
// found a freed object would read a poisoned value (and the sanitizers
// would say so).
TEST(EpochsTest, ConcurrentReadersNeverSeeAFreedObject) {
  struct Box {
    explicit Box(int v) : value(v) {}
    ~Box() { value = -1; }
    int value;
  };
  Epochs epochs;
  auto first = std::make_shared<Box>(0);
  std::atomic<const Box*> current{first.get()};
  std::shared_ptr<Box> owned = first;
  std::atomic<bool> stop{false};
  std::atomic<long> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        Epochs::Pin pin(epochs);
        for (int i = 0; i < 100; ++i) {
          if (current.load(std::memory_order_acquire)->value < 0) ++bad;
        }
      }
    });
  }
  for (int v = 1; v <= 20000; ++v) {
    auto next = std::make_shared<Box>(v);
    current.store(next.get(), std::memory_order_release);
    std::swap(owned, next);
    epochs.Retire(std::move(next));
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace util
