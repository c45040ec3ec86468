// The Lua pass against the simulated router's web interface: page cache and
// its one clock reading, the Lua counters, failures that clear the session
// id or the page, labels and duplicates shared with the TR-064 side.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "collector_harness.h"

namespace exporter {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::Harness;
using testing::LuaDef;
using testing::LuaFile;
using testing::WithAccount;

constexpr char kLogin[] = "/login_sid.lua";
constexpr char kData[] = "/data.lua";

// A page of fixed content at /custom.lua (no session check).
void CustomPage(Harness& h, std::string body) {
  h.sim.SetCustomAnswer("/custom.lua", {.status = 200, .content_type = "application/json", .body = std::move(body)});
}

class LuaPassTest : public ::testing::Test {
 protected:
  LuaPassTest() : h(WithAccount()) {}
  // An empty TR-064 list leaves the Lua definitions as the only source of samples; a test that
  // wants both calls Define again before Load.
  void SetUp() override { h.Define("[]"); }
  Harness h;
};

TEST_F(LuaPassTest, DefinitionsOfOnePageShareOneLoad) {
  h.DefineLua(LuaFile({LuaDef("page=ecoStat", "data.cputemp.series.0", "0", "temp"),
                       LuaDef("page=ecoStat", "data.cpuutil.series.0", "0", "util")}));
  h.Load();
  EXPECT_EQ(h.Scrape().size(), 2u);
  EXPECT_EQ(h.PageRequests(kData), 1);
  EXPECT_EQ(h.PageRequests(kLogin), 2);  // challenge, then response
  // In the loading pass: one fetch (results_loaded), one reuse (results_cached).
  EXPECT_EQ(h.Counters(), (Harness::Counts{0, 0, 0, 0, 1, 1}));
  EXPECT_THAT(h.TakeLines(), IsEmpty());
}

TEST_F(LuaPassTest, LifetimeAgainstTheOneClockReadingOfThePass) {
  struct Case {
    std::int64_t age;
    bool reloaded;
  };
  // With a lifetime of 45 seconds a page aged exactly 45 is still used; at 46 it is fetched again.
  for (const Case& c : {Case{0, false}, Case{45, false}, Case{46, true}}) {
    SCOPED_TRACE(c.age);
    // Hides the fixture's h, so each age starts with its own router, cache and counters.
    Harness h(WithAccount());
    h.Define("[]");
    h.DefineLua(LuaFile({LuaDef("page=ecoStat", "data.cputemp.series.0", "0", "temp", "", "\"cacheEntryTTL\":45"),
                         LuaDef("page=ecoStat", "data.cpuutil.series.0", "0", "util", "", "\"cacheEntryTTL\":45")}));
    h.Load();
    ASSERT_EQ(h.Scrape().size(), 2u);
    // The cache key is path, underscore and parameters; without parameters the underscore still
    // ends it, as in GET:custom.lua_ further down.
    EXPECT_EQ(h.collector->luaCache().Peek("data.lua_page=ecoStat")->Timestamp, Harness::kStart);
    // A clock that moves on at every reading: the pass reads it once, so
    // both definitions see the same age.
    std::atomic<int> readings{0};
    // At age 45 a second reading would return 46 and send the second definition to the router, so
    // a pass that read the clock per definition would fail here.
    h.clock_override = [&] { return Harness::kStart + c.age + readings++; };
    ASSERT_EQ(h.Scrape().size(), 2u);
    EXPECT_EQ(readings, 1);
    EXPECT_EQ(h.PageRequests(kData), c.reloaded ? 2 : 1);
    // The last two numbers are reuses and loads over four lookups in two passes: without a reload
    // 3 and 1, with one 2 and 2, as the second definition reuses the fresh page.
    EXPECT_EQ(h.Counters(), (Harness::Counts{0, 0, 0, 0, c.reloaded ? 2.0 : 3.0, c.reloaded ? 2.0 : 1.0}));
  }
}

TEST_F(LuaPassTest, FailedLoadClearsTheSessionIdAndIsRememberedForFiveSeconds) {
  h.DefineLua(LuaFile({LuaDef("page=ecoStat", "data.cputemp.series.0", "0", "temp"),
                       LuaDef("page=ecoStat", "data.cpuutil.series.0", "0", "util")}));
  h.Load();
  ASSERT_EQ(h.Scrape().size(), 2u);
  ASSERT_FALSE(h.collector->LuaSession()->SID.empty());
  h.now += 61;
  // The fault is used up by one request, so a second load in the same pass would succeed and the
  // test would notice it.
  h.sim.SetFault(kData, {.kind = router_sim::FaultKind::kServerErrorHtml, .times = 1});
  // The first definition fails; the second gets the same failure without a
  // load of its own.
  EXPECT_THAT(h.Scrape(), IsEmpty());
  EXPECT_THAT(h.TakeLines(),
              ElementsAre("Error loading data.lua for data.cputemp.series.0.0: data.lua failed: 500 Internal Server Error",
                          "Error loading data.lua for data.cpuutil.series.0.0: data.lua failed: 500 Internal Server Error"));
  EXPECT_TRUE(h.collector->LuaSession()->SID.empty());
  EXPECT_EQ(h.PageRequests(kData), 2);
  // Both definitions count as Lua errors (the second number) though only one request failed; the
  // failed load adds nothing to the loads.
  EXPECT_EQ(h.Counters(), (Harness::Counts{0, 2, 0, 0, 1, 1}));
  // Five seconds on the page is tried again, after a new login.
  h.now += 5;
  EXPECT_EQ(h.Scrape().size(), 2u);
  EXPECT_EQ(h.PageRequests(kData), 3);
  // Two requests for the first login and two for the new one, needed because the failed load
  // cleared the id.
  EXPECT_EQ(h.PageRequests(kLogin), 4);
  EXPECT_FALSE(h.collector->LuaSession()->SID.empty());

  // A failing login: the error, and no session id afterwards.
  h.now += 61;
  h.sim.SetFault(kLogin, {.kind = router_sim::FaultKind::kReset});
  // With an id still set the page would be asked for without a login, and the fault would not be
  // met.
  h.collector->LuaSession()->SID.clear();
  EXPECT_THAT(h.Scrape(), IsEmpty());
  auto lines = h.TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], StartsWith("Error loading data.lua for data.cputemp.series.0.0: Error calling login_sid.lua: "));
  // From the first colon on the lines are equal: the second definition repeats the remembered
  // error under its own name.
  EXPECT_EQ(lines[1].substr(lines[1].find(": ")), lines[0].substr(lines[0].find(": ")));
  EXPECT_TRUE(h.collector->LuaSession()->SID.empty());
  EXPECT_EQ(h.Counters().lua_errors, 4);
}

TEST_F(LuaPassTest, ExtractionFailureDropsThePage) {
  h.DefineLua(LuaFile({LuaDef("page=ecoStat", "data.nothing", "0", "missing"),
                       LuaDef("page=ecoStat", "data.cpuutil.series.0", "0", "util")}));
  h.Load();
  // A missing element spoils its own metric alone; the pass goes on to the next definition.
  EXPECT_THAT(h.Scrape(), ElementsAre(StartsWith("util{} ")));
  EXPECT_THAT(h.TakeLines(),
              ElementsAre("Error getting metric values for data.nothing.0: hash 'data' has no element 'nothing'"));
  // The second definition found no page and loaded it again.
  EXPECT_EQ(h.PageRequests(kData), 2);
  EXPECT_EQ(h.Counters(), (Harness::Counts{0, 1, 0, 0, 0, 2}));
  // The next pass fails on the page the second definition left, drops it,
  // and loads once more.
  h.Scrape();
  EXPECT_EQ(h.PageRequests(kData), 3);
  // The second pass adds one error, one reuse (of the page left behind) and one load: errors,
  // reuses and loads go from 1, 0, 2 to 2, 1, 3.
  EXPECT_EQ(h.Counters(), (Harness::Counts{0, 2, 0, 0, 1, 3}));
}

TEST_F(LuaPassTest, PageThatIsNoObjectIsAnEmptyPage) {
  CustomPage(h, "[1,2,3]");
  h.DefineLua(LuaFile({LuaDef("", "data", "x", "v", "", "", "GET:custom.lua")}));
  h.Load();
  EXPECT_THAT(h.Scrape(), IsEmpty());
  // An array loads without complaint; the error comes at extraction, where the lookup of data
  // starts from an empty page.
  EXPECT_THAT(h.TakeLines(), ElementsAre("Error getting metric values for data.x: hash '' has no element 'data'"));
  EXPECT_FALSE(h.collector->luaCache().Peek("GET:custom.lua_")->Result);
  EXPECT_EQ(h.Counters().lua_errors, 1);
}

TEST_F(LuaPassTest, Labels) {
  CustomPage(h, R"({"devices":[{"HostName":"Laptop-ANNA","MACAddress":"AA:BB:CC:00:11:FF","gateway":"other",)"
                R"("kind":"wlan","rx":5}]})");
  h.DefineLua(LuaFile({LuaDef("", "devices.*", "rx", "dev", R"("gateway","HostName","MACAddress","kind","nope")", "",
                              "GET:custom.lua")},
                      R"({"matchRegex":"^wlan$","renameLabel":"WLAN"})"));
  h.Load();
  // The gateway label takes the harness's address, not the page's own gateway value. Label names
  // become lower case, as do the HostName and MACAddress values; kind goes through the rename
  // rule, so wlan becomes WLAN and keeps its capitals.
  EXPECT_THAT(h.Scrape(), ElementsAre("dev{gateway=\"127.0.0.1\",hostname=\"laptop-anna\",macaddress=\"aa:bb:cc:00:11:ff\","
                                      "kind=\"WLAN\",nope=\"\"} 5"));
  EXPECT_THAT(h.TakeLines(), ElementsAre("devices.*.rx from GET:custom.lua? has no resul for label nope"));
  // A label without a value is reported and comes out empty, but is not counted as an error.
  EXPECT_EQ(h.Counters().lua_errors, 0);
}

TEST_F(LuaPassTest, DuplicateOfAnEarlierTr064Sample) {
  h.Define(R"([{"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo","result":"UpTime",
               "promDesc":{"fqName":"dup","help":"h","varLabels":["gateway"]},"promType":"GaugeValue"}])");
  h.DefineLua(LuaFile({LuaDef("page=ecoStat", "data.cpuutil.series.0", "0", "dup", R"("gateway")"),
                       LuaDef("page=ecoStat", "data.cputemp.series.0", "0", "dup", R"("gateway")")}));
  h.Load();
  h.sim.OverrideOutput("urn:dslforum-org:service:DeviceInfo:1", "GetInfo", "NewUpTime", "7");
  EXPECT_THAT(h.Scrape(), ElementsAre("dup{gateway=\"127.0.0.1\"} 7"));
  EXPECT_THAT(h.TakeLines(), ElementsAre("data.cpuutil.series.0.0 reported before as: dup:127.0.0.1",
                                         "data.cputemp.series.0.0 reported before as: dup:127.0.0.1"));
  EXPECT_EQ(h.Counters().lua_errors, 2);
  EXPECT_EQ(h.Counters().errors, 0);
}

TEST_F(LuaPassTest, InvalidDescriptorIsReportedAtEveryPass) {
  // A hyphen is not allowed in a Prometheus metric name, so no sample can be made from this
  // definition.
  h.DefineLua(LuaFile({LuaDef("page=ecoStat", "data.cpuutil.series.0", "0", "bad-name")}));
  h.Load();
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_THAT(h.Scrape(), IsEmpty());
    auto lines = h.TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("Error creating metric data.cpuutil.series.0.0: "));
  }
  EXPECT_EQ(h.Counters().lua_errors, 0);
}

TEST_F(LuaPassTest, NoLuaPassBeforeTheDescriptionsOrWithoutSession) {
  h.DefineLua(LuaFile({LuaDef("page=ecoStat", "data.cpuutil.series.0", "0", "util")}));
  EXPECT_THAT(h.Scrape(), IsEmpty());
  // Before the descriptions are loaded the Lua pass does not start at all, so not even a login is
  // sent.
  EXPECT_EQ(h.PageRequests(kLogin), 0);
  h.Load();
  h.DisableLua();
  EXPECT_THAT(h.Scrape(), IsEmpty());
  // A Lua side that is switched off is no error: the counters stay at zero.
  EXPECT_EQ(h.Counters(), (Harness::Counts{}));
}

}  // namespace
}  // namespace exporter
