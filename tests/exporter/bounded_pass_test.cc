// Passes against a router that stops answering: the scrape's deadline bounds
// every request and every wait, a time-out ends the pass's use of the
// router (each remaining uncached result a line of its own), cached
// results are still reported, and the next pass asks the router again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "collector_harness.h"
#include "exporter/memory_response_writer.h"
#include "serving/handler.h"
#include "metrics/registry.h"

namespace exporter {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::Harness;
using testing::LuaDef;
using testing::LuaFile;
using testing::WithAccount;

constexpr char kData[] = "/data.lua";
constexpr char kNotSent[] = "not sent: the scrape timeout is reached";

// Two pages of data.lua, then custom.lua with a lifetime of custom_ttl.
std::string ThreeLuaPages(int custom_ttl = 30) {
  return LuaFile({LuaDef("page=ecoStat", "data.cpuutil.series.0", "0", "util"),
                  LuaDef("page=energy", "data.cumulative", "watt", "watt"),
                  LuaDef("", "v", "0", "custom", "", "\"cacheEntryTTL\":" + std::to_string(custom_ttl), "GET:custom.lua")});
}

class BoundedPassTest : public ::testing::Test {
 protected:
  BoundedPassTest() : h(WithAccount()) {
    h.sim.SetCustomAnswer("/custom.lua", {.status = 200, .content_type = "application/json", .body = "{\"v\":[7]}"});
    h.Define("[]");
    h.DefineLua(ThreeLuaPages());
    h.Load();
  }
  Harness h;
};

TEST_F(BoundedPassTest, HungPageEndsTheRouterCallsOfThePass) {
  // Logged in and custom.lua cached; data.lua then hangs.
  ASSERT_EQ(h.Scrape().size(), 3u);
  h.now += 61;
  h.sim.SetCustomAnswer("/custom.lua", {.status = 200, .content_type = "application/json", .body = "{\"v\":[8]}"});
  h.sim.SetFault(kData, {.kind = router_sim::FaultKind::kHang});
  h.sim.ClearRequests();
  (void)h.TakeLines();

  const auto samples = h.ScrapeWithin(500ms);
  EXPECT_THAT(samples, IsEmpty()) << "custom.lua was stale too and not asked for";
  const auto lines = h.TakeLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], StartsWith("Error loading data.lua for data.cpuutil.series.0.0: Post \"" + h.sim.LuaURL() +
                                   "/data.lua\": "));
  EXPECT_EQ(lines[1], "Error loading data.lua for data.cumulative.watt: " + std::string(kNotSent));
  EXPECT_EQ(lines[2], "Error loading GET:custom.lua for v.0: " + std::string(kNotSent));
  EXPECT_EQ(h.PageRequests(kData), 1);
  EXPECT_EQ(h.PageRequests("/custom.lua"), 0);
  EXPECT_EQ(h.Counters().lua_errors, 3);
  EXPECT_FALSE(h.collector->LuaSession()->SID.empty()) << "a time-out at the deadline keeps the session";

  // Nothing of that is remembered: the next pass asks again at once.
  h.sim.ClearFaults();
  EXPECT_EQ(h.ScrapeWithin(10s).size(), 3u);
  EXPECT_THAT(h.TakeLines(), IsEmpty());
  EXPECT_EQ(h.PageRequests(kData), 3);
}

TEST_F(BoundedPassTest, CachedResultsAreReportedAfterATimeOut) {
  h.DefineLua(ThreeLuaPages(3600));
  ASSERT_EQ(h.Scrape().size(), 3u);
  h.now += 31;  // only the data.lua pages are stale
  h.sim.SetFault(kData, {.kind = router_sim::FaultKind::kHang});
  (void)h.TakeLines();
  EXPECT_THAT(h.ScrapeWithin(300ms), ElementsAre("custom{} 7"));
  EXPECT_THAT(h.TakeLines(), ElementsAre(StartsWith("Error loading data.lua for data.cpuutil.series.0.0: Post "),
                                         "Error loading data.lua for data.cumulative.watt: " + std::string(kNotSent)));
}

TEST_F(BoundedPassTest, ConcurrentPassWaitsOnlyUntilItsDeadline) {
  h.DefineLua(LuaFile({LuaDef("page=ecoStat", "data.cpuutil.series.0", "0", "util", "", "\"cacheEntryTTL\":60"),
                       LuaDef("page=energy", "data.cumulative", "watt", "watt")}));
  ASSERT_EQ(h.Scrape().size(), 2u);
  h.now += 31;
  h.sim.SetFault(kData, {.kind = router_sim::FaultKind::kHang});
  h.sim.ClearRequests();
  // A pass without a deadline hangs in the energy page, holding the session.
  auto hung = std::async(std::launch::async, [&] { return h.Scrape(); });
  while (h.PageRequests(kData) < 1) std::this_thread::sleep_for(1ms);
  // Thirty seconds on, another pass needs the stale ecoStat page, and so the
  // session: it waits for it until its deadline, then for the energy page,
  // which the first pass is loading, not at all.
  h.now += 30;
  (void)h.TakeLines();
  EXPECT_THAT(h.ScrapeWithin(300ms), IsEmpty());
  EXPECT_THAT(h.TakeLines(),
              ElementsAre("Error loading data.lua for data.cpuutil.series.0.0: not sent: the scrape timeout is reached",
                          "Error loading data.lua for data.cumulative.watt: not sent: the scrape timeout is reached"));
  EXPECT_EQ(h.PageRequests(kData), 1) << "the second pass sent nothing";
  h.sim.ClearFaults();
  EXPECT_EQ(hung.get().size(), 2u);
}

constexpr char kDeviceInfo[] = "urn:dslforum-org:service:DeviceInfo:1";
constexpr char kWan[] = "urn:dslforum-org:service:WANCommonInterfaceConfig:1";

std::string Tr064Def(std::string_view service, std::string_view action, std::string_view result,
                     std::string_view name) {
  return "{\"service\":\"" + std::string(service) + "\",\"action\":\"" + std::string(action) +
         "\",\"result\":\"" + std::string(result) + "\",\"promDesc\":{\"fqName\":\"" + std::string(name) +
         "\",\"help\":\"h\",\"varLabels\":[]},\"promType\":\"GaugeValue\"}";
}

// A control URL that hangs, or answers later than the scrape can wait: one
// request in the pass, each other definition a line of its own, and the
// next pass asks again as soon as the router answers.
TEST(BoundedTr064PassTest, SlowControlUrlEndsTheRouterCallsOfThePass) {
  struct Case {
    const char* what;
    router_sim::Fault fault;
  };
  for (const Case& c : {Case{"hang", {.kind = router_sim::FaultKind::kHang}},
                        Case{"slow", {.latency = std::chrono::milliseconds(1500)}}}) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.Define("[" + Tr064Def(kDeviceInfo, "GetInfo", "UpTime", "uptime") + "," +
             Tr064Def(kWan, "GetTotalPacketsSent", "TotalPacketsSent", "sent") + "," +
             Tr064Def(kWan, "GetTotalPacketsReceived", "TotalPacketsReceived", "received") + "]");
    h.Load();
    h.sim.SetFault(h.sim.ControlPath(kDeviceInfo), c.fault);
    EXPECT_THAT(h.ScrapeWithin(300ms), IsEmpty());
    const auto lines = h.TakeLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], StartsWith("Post \"" + h.sim.BaseURL() + h.sim.ControlPath(kDeviceInfo) + "\": "));
    EXPECT_EQ(lines[1], "GetTotalPacketsSent: " + std::string(kNotSent));
    EXPECT_EQ(lines[2], "GetTotalPacketsReceived: " + std::string(kNotSent));
    EXPECT_EQ(h.Calls("GetInfo"), 1);
    EXPECT_EQ(h.Calls("GetTotalPacketsSent") + h.Calls("GetTotalPacketsReceived"), 0);
    EXPECT_EQ(h.Counters().errors, 3);

    h.sim.ClearFaults();
    EXPECT_EQ(h.ScrapeWithin(10s).size(), 3u);
    EXPECT_THAT(h.TakeLines(), IsEmpty());
    EXPECT_EQ(h.Calls("GetInfo"), 2) << "a time-out at the deadline is not remembered";
  }
}

// The whole road: the scrape timeout header reaches the pass through the
// handler, and the answer comes.
TEST_F(BoundedPassTest, ScrapeTimeoutHeaderBoundsTheAnswer) {
  h.now += 61;
  h.sim.SetFault(kData, {.kind = router_sim::FaultKind::kHang});
  metrics::Registry registry;
  ASSERT_TRUE(registry.Register(h.collector));
  ASSERT_TRUE(registry.Register(h.collector->counters().luaCollectErrors));
  auto handler = serving::MetricsHandler::Create(registry);
  ASSERT_TRUE(handler);
  net::ServerRequest request;
  request.header.Set("X-Prometheus-Scrape-Timeout-Seconds", "0.5");
  MemoryResponseWriter response;
  (*handler)->Serve(request, response);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_THAT(response.body, HasSubstr("\nzavrik_exporter_luaCollectErrors 3\n"));
  EXPECT_EQ(h.PageRequests(kData), 1);
}

}  // namespace
}  // namespace exporter
