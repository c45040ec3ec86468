// Overlapping scrapes against a slow router: each cache key is fetched once
// per lifetime whatever the number of passes needing it, the web interface
// is logged in to once per session, and every pass reports the same
// samples, over one digest challenge. Run under ThreadSanitizer in CI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "collector_harness.h"
#include "util/file.h"

namespace exporter {
namespace {

using ::testing::Each;
using ::testing::IsEmpty;
using testing::Harness;

router_sim::Options SlowRouter() {
  router_sim::Options o;
  o.username = "admin";
  o.password = "s3cret";
  o.latency = std::chrono::milliseconds(15);
  o.threads = 64;
  return o;
}

std::vector<router_sim::Host> FixedHosts() {
  return {{"nas", "192.168.178.2", "00:11:32:A1:B2:C3", 0, true, 1000},
          {"laptop", "192.168.178.21", "3C:22:FB:65:43:21", 1, true, 200000},
          {"phone", "192.168.178.40", "F2:6A:11:22:33:44", 2, false, 0},
          {"guest", "192.168.179.10", "06:7F:DE:AD:BE:EF", 3, true, 5000}};
}

// Router calls per key (action and argument): authorized requests only, so
// the first exchange of a digest challenge is not counted twice.
std::map<std::string, int> CallsPerKey(const router_sim::RouterSim& sim) {
  std::map<std::string, int> calls;
  for (const auto& r : sim.Requests()) {
    if (r.method == "POST" && !r.Header("Authorization").empty()) {
      ++calls[std::string(r.Header("SOAPAction")) + " " + r.body];
    }
  }
  return calls;
}

// Overlapping passes; the samples of each, sorted.
std::vector<std::vector<std::string>> OverlappingScrapes(Harness& h, int passes) {
  std::vector<std::future<std::vector<std::string>>> running;
  for (int i = 0; i < passes; ++i) {
    running.push_back(std::async(std::launch::async, [&h] {
      auto lines = h.Scrape();
      std::sort(lines.begin(), lines.end());
      return lines;
    }));
  }
  std::vector<std::vector<std::string>> out;
  for (auto& f : running) out.push_back(f.get());
  return out;
}

TEST(CollectorConcurrencyTest, OverlappingScrapesFetchEachKeyOncePerLifetime) {
  Harness h(SlowRouter());
  h.sim.SetHosts(FixedHosts());
  auto shipped = util::ReadFile(std::string(ZX_SOURCE_DIR) + "/metrics.json");
  auto shipped_lua = util::ReadFile(std::string(ZX_SOURCE_DIR) + "/metrics-lua.json");
  ASSERT_TRUE(shipped && shipped_lua);
  h.Define(*shipped);
  h.DefineLua(*shipped_lua);
  h.Load();
  h.sim.ClearRequests();

  constexpr int kPasses = 12;
  std::int64_t longest = 0;
  for (const PreparedMetric& m : h.metrics) longest = std::max(longest, m.CacheEntryTTL);
  std::set<std::string> pages;
  for (const PreparedLuaMetric& m : h.luaMetrics) {
    longest = std::max(longest, m.CacheEntryTTL);
    pages.insert(m.Params);
  }

  std::vector<std::string> first;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto results = OverlappingScrapes(h, kPasses);
    if (first.empty()) first = results.front();
    ASSERT_FALSE(first.empty());
    EXPECT_THAT(results, Each(first));
    auto calls = CallsPerKey(h.sim);
    EXPECT_THAT(calls, Each(::testing::Pair(::testing::_, round)));
    EXPECT_EQ(h.Counters().upnp_cached, static_cast<double>(round * calls.size()));
    // Each page once per lifetime, over one login in all.
    EXPECT_EQ(h.PageRequests("/data.lua"), static_cast<int>(round * pages.size()));
    EXPECT_EQ(h.Counters().lua_loaded, static_cast<double>(round * pages.size()));
    EXPECT_EQ(h.PageRequests("/login_sid.lua"), 2);
    h.now += longest + 1;  // every entry stale for the next round
  }
  // An expired session: the passes that find it so log in once between them.
  h.sim.ExpireSessions();
  auto results = OverlappingScrapes(h, kPasses);
  EXPECT_THAT(results, Each(first));
  EXPECT_EQ(h.PageRequests("/login_sid.lua"), 4);

  EXPECT_THAT(h.TakeLines(), IsEmpty());
  EXPECT_EQ(h.Counters().errors, 0);
  EXPECT_EQ(h.Counters().lua_errors, 0);
  // The router refuses a nonce count it has seen: overlapping passes never
  // sent one twice, and one challenge served them all.
  EXPECT_EQ(h.sim.UnauthorizedAnswered(), 1u);
}

}  // namespace
}  // namespace exporter
