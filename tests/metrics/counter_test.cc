/*
 * Checks that a counter loses no increment under contention, sums whole and fractional additions,
 * and keeps its value when given a negative delta or NaN.
 */
#include "metrics/counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "metrics/registry.h"

namespace metrics {
namespace {

TEST(CounterTest, ConcurrentIncrementsAreAllCounted) {
  auto c = std::make_shared<Counter>("c_total", "c");
  std::vector<std::thread> threads;
  for (int t = 0; t < 40; ++t) {
    threads.emplace_back([&c] {
      for (int i = 0; i < 5000; ++i) c->Inc();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(c->Value(), 200000);

  Registry r;
  ASSERT_TRUE(r.Register(c).has_value());
  auto g = r.Gather();
  ASSERT_TRUE(g.has_value());
  ASSERT_EQ(g->families().size(), 1u);
  EXPECT_EQ(g->families()[0].samples[0].value(), 200000);
}

TEST(CounterTest, WholeAndFractionalAddsAndIgnoredDeltas) {
  Counter c("c_total", "c");
  EXPECT_EQ(c.Value(), 0);
  // What counts is 0.25 + 0.25 + 3.0 + 0.5 = 4; the others must leave the sum alone.
  for (double d : {0.25, 0.25, 3.0, 0.5, -1.0, std::nan(""), -0.0, 0.0}) c.Add(d);
  EXPECT_EQ(c.Value(), 4);
  c.Add(1e300);  // far beyond exact integers: still counted
  EXPECT_EQ(c.Value(), 1e300);
  Counter big("b_total", "b");
  big.Add(9007199254740992.0);  // 2^53
  // A counter kept in one double would stay at 2^53 here, since adding 1 rounds back.
  big.Inc();
  big.Inc();
  EXPECT_EQ(big.Value(), 9007199254740994.0);
}

}  // namespace
}  // namespace metrics
