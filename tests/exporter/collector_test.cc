// The TR-064 pass against the simulated router: cache lifetimes, provider
// and index arguments, value conversion, labels, duplicates and every
// failure line with its counter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "collector_harness.h"
#include "util/file.h"

namespace exporter {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::Harness;

// The tests write metric definitions as small JSON texts, hand them to a Harness and check what
// one or more passes give: the sample lines, the console lines, the calls the router saw and the
// counters. Definitions go in with Define, Load then fetches the service descriptions and drops
// its own console lines, and Scrape runs a pass. Two clocks are involved: h.now ages the caches,
// while the simulator's clock stays frozen unless a test advances it. TakeLines hands out only
// lines not yet taken, so its place among the passes decides which pass a line is charged to.
constexpr char kDeviceInfo[] = "urn:dslforum-org:service:DeviceInfo:1";
constexpr char kHosts[] = "urn:dslforum-org:service:Hosts:1";

// One definition of the given service, action and result; extra is spliced
// into the object (e.g. an actionArgument).
std::string DefP(std::string_view service, std::string_view action, std::string_view result,
                 std::string_view promDesc, std::string_view extra = "") {
  // The pieces are joined without escaping. Service, action and result are put between quotes
  // here, while promDesc must already be a complete JSON object.
  std::string d = "{\"service\":\"" + std::string(service) + "\",\"action\":\"" + std::string(action) +
                  "\",\"result\":\"" + std::string(result) + "\",\"promDesc\":" + std::string(promDesc) +
                  ",\"promType\":\"GaugeValue\"";
  // extra is one or more bare members, such as "okValue":"5", without a leading comma. The comma
  // is added only when there is something to follow it, because a trailing comma would make the
  // object invalid JSON.
  if (!extra.empty()) d += "," + std::string(extra);
  return d + "}";
}
// The same with the metric name and variable labels (a JSON list body).
std::string Def(std::string_view service, std::string_view action, std::string_view result,
                std::string_view name, std::string_view extra = "", std::string_view labels = "") {
  // labels must carry its own quotes: "gateway" in quotes gives "varLabels":["gateway"], and an
  // empty text gives an empty list. extra lands beside promDesc, not inside it.
  return DefP(service, action, result,
              "{\"fqName\":\"" + std::string(name) + "\",\"help\":\"h\",\"varLabels\":[" + std::string(labels) + "]}",
              extra);
}
// A length above 1 means that something already follows the opening bracket, so the first
// definition gets no comma and an empty list gives [].
std::string Defs(std::initializer_list<std::string> defs) {
  std::string out = "[";
  for (const std::string& d : defs) out += (out.size() > 1 ? "," : "") + d;
  return out + "]";
}

// Names, addresses and MAC addresses all end in 10 + i, so host 0 is Host-10 at 192.168.178.10.
// Even positions are active and odd ones are not, which lets a test tell neighbouring hosts apart
// by their sample value. Up to 90 hosts the last MAC group keeps two digits.
std::vector<router_sim::Host> Hosts(int n) {
  std::vector<router_sim::Host> hosts;
  for (int i = 0; i < n; ++i) {
    std::string d = std::to_string(10 + i);
    hosts.push_back({"Host-" + d, "192.168.178." + d, "AA:BB:CC:DD:EE:" + d, 0, i % 2 == 0, 0});
  }
  return hosts;
}

TEST(CollectorTest, NothingBeforeTheDescriptionsAreLoaded) {
  // Load is left out on purpose. A pass without descriptions gives no samples, sends no call and
  // is not counted as an error, since Counts{} is zero in every member.
  Harness h;
  h.Define(Defs({Def(kDeviceInfo, "GetInfo", "UpTime", "uptime")}));
  EXPECT_THAT(h.Scrape(), IsEmpty());
  EXPECT_EQ(h.Counters(), (Harness::Counts{}));
  EXPECT_EQ(h.Calls("GetInfo"), 0);
}

TEST(CollectorTest, LoadServicesRetriesUntilTheRouterAnswers) {
  Harness h;
  // Two resets use up the fault, so the first two attempts print a failure each and the third
  // succeeds: three lines in all. LoadServices is called directly because Harness::Load would
  // discard those lines.
  h.sim.SetFault("/igddesc.xml", {.kind = router_sim::FaultKind::kReset, .times = 2});
  h.collector->LoadServices();
  auto lines = h.TakeLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], StartsWith("cannot load services: "));
  EXPECT_THAT(lines[1], StartsWith("cannot load services: "));
  EXPECT_EQ(lines[2], "services loaded");
  EXPECT_TRUE(h.collector->GetRoot());
}

TEST(CollectorTest, CacheLifetime) {
  struct Case {
    std::int64_t ttl;     // as written
    std::int64_t age;     // of the cached result at the second pass
    bool reloaded;
  };
  // An entry is still good at an age equal to its lifetime and stale one second later: with 60 it
  // is used at 60 and fetched again at 61. A lifetime of 0 or below acts as 30, so age 30 is a hit
  // and 31 is not.
  for (const Case& c : {Case{60, 0, false}, Case{60, 60, false}, Case{60, 61, true}, Case{0, 30, false},
                        Case{0, 31, true}, Case{-5, 31, true}}) {
    SCOPED_TRACE(::testing::Message() << "ttl " << c.ttl << " age " << c.age);
    Harness h;
    h.Define(Defs({Def(kDeviceInfo, "GetInfo", "UpTime", "uptime", "\"cacheEntryTTL\":" + std::to_string(c.ttl))}));
    h.Load();
    ASSERT_EQ(h.Scrape().size(), 1u);
    h.now += c.age;
    // The caches read h.now and the simulator has a clock of its own, so both are moved by the
    // same age.
    h.sim.AdvanceClock(std::chrono::seconds(c.age));
    ASSERT_EQ(h.Scrape().size(), 1u);
    EXPECT_EQ(h.Calls("GetInfo"), c.reloaded ? 2 : 1);
    // The third number counts results fetched from the router, the fourth results taken from the
    // cache. Two fetches give 2 and 0, a fetch and a hit give 1 and 1.
    EXPECT_EQ(h.Counters(), (Harness::Counts{0, 0, c.reloaded ? 2.0 : 1.0, c.reloaded ? 0.0 : 1.0, 0, 0}));
    // Without an argument the cache key is service|action. The timestamp is the time of the fetch:
    // a hit leaves it at kStart, so using an entry does not prolong its life.
    EXPECT_EQ(h.collector->upnpCache().Peek(std::string(kDeviceInfo) + "|GetInfo")->Timestamp,
              Harness::kStart + (c.reloaded ? c.age : 0));
    EXPECT_THAT(h.TakeLines(), IsEmpty());
  }
}

TEST(CollectorTest, FailedReloadIsRememberedForFiveSeconds) {
  Harness h;
  h.Define(Defs({Def(kDeviceInfo, "GetInfo", "UpTime", "uptime")}));
  h.Load();
  ASSERT_EQ(h.Scrape().size(), 1u);
  h.sim.SetFault(h.sim.ControlPath(kDeviceInfo), {.kind = router_sim::FaultKind::kUpnpError, .upnp_error = 501});
  // One second past the default lifetime of 30, so this pass has to ask again and meets the fault.
  // The stale value is not reported in its place.
  h.now += 31;
  EXPECT_THAT(h.Scrape(), IsEmpty());
  const std::string line = "GetInfo: SAOPFault: UPnPError 501 (Action Failed)";
  EXPECT_THAT(h.TakeLines(), ElementsAre(line));
  EXPECT_EQ(h.Calls("GetInfo"), 2);
  // Passes in the next five seconds report the same failure, counted, and
  // leave the router alone.
  for (int pass = 0; pass < 3; ++pass) {
    // The failure happened at second 31. These passes run at 31, 33 and 35, so the last one is
    // four seconds after it and still gets the remembered error.
    h.now += pass == 0 ? 0 : 2;
    EXPECT_THAT(h.Scrape(), IsEmpty());
    EXPECT_THAT(h.TakeLines(), ElementsAre(line));
  }
  EXPECT_EQ(h.Calls("GetInfo"), 2);
  h.sim.ClearFaults();
  // Now the failure is exactly five seconds old and no longer holds, so the router is asked a
  // third time.
  h.now += 1;
  EXPECT_EQ(h.Scrape().size(), 1u);
  EXPECT_EQ(h.Calls("GetInfo"), 3);
  // Four errors are the failed call and the three passes that repeated it. The 2 counts the first
  // and the last fetch: a failed fetch is not counted there, and a remembered failure is not
  // counted as a cache hit.
  EXPECT_EQ(h.Counters(), (Harness::Counts{4, 0, 2, 0, 0, 0}));
}

// A reload hands a kept router new definitions: the loaded descriptions
// and the cached result of the definition that stays are used again, so
// the router is asked only for what is new.
TEST(CollectorTest, NewDefinitionsKeepTheRouterState) {
  Harness h;
  h.Define(Defs({Def(kDeviceInfo, "GetInfo", "UpTime", "uptime")}));
  h.Load();
  ASSERT_EQ(h.Scrape().size(), 1u);
  // Forgets the description requests and the first GetInfo, so the counts below cover only the
  // pass after the change.
  h.sim.ClearRequests();

  auto decoded = DecodeMetrics(Defs({Def(kDeviceInfo, "GetInfo", "UpTime", "uptime"),
                                     Def(kHosts, "GetHostNumberOfEntries", "HostNumberOfEntries", "hosts")}));
  ASSERT_TRUE(decoded);
  // Held across the change, as a pass under way would hold it. SetDefinitions must install a new
  // object rather than alter this one, or the size checked at the end would no longer be 1.
  const std::shared_ptr<const RouterDefinitions> before = h.collector->Definitions();
  h.collector->SetDefinitions(
      {std::make_shared<const std::vector<PreparedMetric>>(Prepare(std::move(*decoded))), nullptr, nullptr});
  // The clock has not moved, so the GetInfo entry is still fresh and serves the uptime sample,
  // while the hosts sample needs the one new call.
  EXPECT_EQ(h.Scrape().size(), 2u);
  EXPECT_EQ(h.Calls("GetInfo"), 0);
  EXPECT_EQ(h.Calls("GetHostNumberOfEntries"), 1);
  EXPECT_EQ(h.sim.Requests().size(), 1u);  // no description loaded again
  // The old definitions stay whole for a pass that still reads them.
  EXPECT_EQ(before->metrics->size(), 1u);
  EXPECT_THAT(h.TakeLines(), IsEmpty());
}

// Which settings changes make a router one that starts afresh.
TEST(CollectorTest, SameRouterComparesEverySettingButTheDefinitions) {
  // Each call builds new credentials and new definition lists with equal contents. That the
  // unchanged case still compares as the same router shows that credentials are compared by value
  // and not by pointer.
  const auto settings = [] {
    return RouterSettings{"http://zavrik.home.arpa:49000",
                          "zavrik.home.arpa",
                          "http://zavrik.home.arpa",
                          std::make_shared<const net::Credentials>(net::Credentials{"admin", "old"}),
                          net::HttpClient(),
                          std::make_shared<const std::vector<PreparedMetric>>(),
                          std::make_shared<const std::vector<PreparedLuaMetric>>(),
                          nullptr,
                          {},
                          1};
  };
  const ZavrikCollector c(settings(), CollectorDeps{});
  struct Case {
    const char* change;
    std::function<void(RouterSettings&)> apply;
    bool same;
  };
  // Every case makes one change to fresh settings. Replacing the TR-064 definitions keeps the
  // router the same, but switching Lua off, which a null luaMetrics means, does not.
  const std::vector<Case> cases = {
      {"nothing", [](RouterSettings&) {}, true},
      {"definitions", [](RouterSettings& s) { s.metrics = nullptr; }, true},
      {"url", [](RouterSettings& s) { s.gatewayUrl = "http://zavrik.home.arpa:49443"; }, false},
      {"lua url", [](RouterSettings& s) { s.gatewayLuaUrl = "https://zavrik.home.arpa"; }, false},
      {"gateway", [](RouterSettings& s) { s.gateway = "attic"; }, false},
      {"user", [](RouterSettings& s) { s.credentials = std::make_shared<const net::Credentials>(net::Credentials{"root", "old"}); }, false},
      {"password", [](RouterSettings& s) { s.credentials = std::make_shared<const net::Credentials>(net::Credentials{"admin", "new"}); }, false},
      {"ca", [](RouterSettings& s) { s.client = net::HttpClient(net::HttpClientOptions{"-----BEGIN CERTIFICATE-----"}); }, false},
      {"descriptions", [](RouterSettings& s) { s.descriptions.tr64 = ""; }, false},
      {"concurrency", [](RouterSettings& s) { s.concurrency = 4; }, false},
      {"lua off", [](RouterSettings& s) { s.luaMetrics = nullptr; }, false},
  };
  for (const Case& k : cases) {
    RouterSettings s = settings();
    k.apply(s);
    EXPECT_EQ(c.SameRouter(ZavrikCollector(s, CollectorDeps{})), k.same) << k.change;
  }
}

TEST(CollectorTest, DefinitionsSharingAnActionMakeOneCall) {
  Harness h;
  h.Define(Defs({Def(kDeviceInfo, "GetInfo", "UpTime", "uptime"),
                 Def(kDeviceInfo, "GetInfo", "SoftwareVersion", "info", "\"okValue\":\"164.08.02\"",
                     "\"SoftwareVersion\",\"ModelName\"")}));
  h.Load();
  // A fixed text makes the sample value predictable.
  h.sim.OverrideOutput(kDeviceInfo, "GetInfo", "NewUpTime", "12345");
  // The second value is 1 because SoftwareVersion equals okValue. Label names are written in lower
  // case, while the model name keeps its capitals.
  EXPECT_THAT(h.Scrape(), ElementsAre("uptime{} 12345",
                                      "info{softwareversion=\"164.08.02\",modelname=\"Zavrik Box 5660\"} 1"));
  EXPECT_EQ(h.Calls("GetInfo"), 1);
  // One fetch (results_cached), one reuse (results_loaded).
  EXPECT_EQ(h.Counters(), (Harness::Counts{0, 0, 1, 1, 0, 0}));
}

TEST(CollectorTest, IndexDefinitions) {
  // With IsIndex the value is a count and the action is called for 0 up to count - 1. With
  // ProviderAction the count is the named result of that action, otherwise Value itself is the
  // number.
  const std::string provider =
      R"("actionArgument":{"Name":"NewIndex","IsIndex":true,"ProviderAction":"GetHostNumberOfEntries","Value":"HostNumberOfEntries"})";
  struct Case {
    const char* what;
    int hosts;
    std::string argument;
    int entry_calls;
  };
  // The written count of 2 with five hosts shows that the definition sets the number of calls, not
  // the router. A count of 0 or -1 makes no call and is not an error.
  for (const Case& c : {
           Case{"provider count 3", 3, provider, 3},
           Case{"provider count 0", 0, provider, 0},
           Case{"written count 2", 5, R"("actionArgument":{"Name":"NewIndex","IsIndex":true,"Value":"2"})", 2},
           Case{"written count -1", 5, R"("actionArgument":{"Name":"NewIndex","IsIndex":true,"Value":"-1"})", 0},
       }) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.sim.SetHosts(Hosts(c.hosts));
    h.Define(Defs({Def(kHosts, "GetGenericHostEntry", "Active", "host_active", c.argument, R"("HostName")")}));
    h.Load();
    std::vector<std::string> want;
    for (int i = 0; i < c.entry_calls; ++i) {
      // Host names are lowered in the label, so three hosts give host-10 with 1, host-11 with 0
      // and host-12 with 1, in index order.
      want.push_back("host_active{hostname=\"host-" + std::to_string(10 + i) + "\"} " + (i % 2 == 0 ? "1" : "0"));
    }
    EXPECT_EQ(h.Scrape(), want);
    EXPECT_EQ(h.Calls("GetGenericHostEntry"), c.entry_calls);
    for (int i = 0; i < c.entry_calls; ++i) {
      // The argument's name and value are part of the key, so each index has an entry of its own.
      const std::string key = std::string(kHosts) + "|GetGenericHostEntry|NewIndex|" + std::to_string(i);
      EXPECT_TRUE(h.collector->upnpCache().Peek(key)) << key;
    }
    // Indices in order 0, 1, 2, ... as the requests show.
    int next = 0;
    // The request log is in order of arrival, so the counter also fails the test if an index is
    // skipped or repeated.
    for (const auto& r : h.sim.Requests()) {
      if (r.Header("SOAPAction").ends_with("#GetGenericHostEntry")) {
        EXPECT_THAT(r.body, HasSubstr("<NewIndex>" + std::to_string(next++) + "</NewIndex>"));
      }
    }
    EXPECT_THAT(h.TakeLines(), IsEmpty());
    EXPECT_EQ(h.Counters().errors, 0);
  }
}

TEST(CollectorTest, IndexCountAboveTheLimitIsAnError) {
  const std::string provider =
      R"("actionArgument":{"Name":"NewIndex","IsIndex":true,"ProviderAction":"GetHostNumberOfEntries","Value":"HostNumberOfEntries"})";
  const std::string where = std::string(kHosts) + ".GetGenericHostEntry: ";
  struct Case {
    std::string count;  // what the router answers, or what Value says
    bool from_provider;
  };
  // 65537 is the first count refused. The written 1000000000000 does not fit in 32 bits and must
  // still appear in full in the line, neither wrapped nor cut.
  for (const Case& c : {Case{"65537", true}, Case{"2147483647", true}, Case{"1000000000000", false}}) {
    SCOPED_TRACE(c.count);
    Harness h;
    const std::string argument =
        c.from_provider ? provider : R"("actionArgument":{"Name":"NewIndex","IsIndex":true,"Value":")" + c.count + R"("})";
    h.Define(Defs({Def(kHosts, "GetGenericHostEntry", "Active", "host_active", argument)}));
    h.Load();
    h.sim.OverrideOutput(kHosts, "GetHostNumberOfEntries", "NewHostNumberOfEntries", c.count);
    EXPECT_THAT(h.Scrape(), IsEmpty());
    // An excessive count is refused as a whole: one line, one error and no entry call, rather than
    // the first 65536 indices.
    EXPECT_THAT(h.TakeLines(), ElementsAre(where + "index count " + c.count + " is above the limit of 65536"));
    EXPECT_EQ(h.Calls("GetGenericHostEntry"), 0);
    EXPECT_EQ(h.Counters().errors, 1);
  }
  // The limit itself is allowed: the pass calls until its deadline ends it,
  // and each index left is a line of its own.
  Harness h;
  h.sim.SetHosts(Hosts(2));
  h.Define(Defs({Def(kHosts, "GetGenericHostEntry", "Active", "host_active", provider, R"("HostName")")}));
  h.Load();
  h.sim.OverrideOutput(kHosts, "GetHostNumberOfEntries", "NewHostNumberOfEntries", "65536");
  // The deadline also bounds each call: long enough for the two hosts even
  // on a loaded machine.
  EXPECT_EQ(h.ScrapeWithin(std::chrono::milliseconds(1000)).size(), 2u);
  const auto lines = h.TakeLines();
  // 65536 indices less the two that gave samples. An index the router rejected and one that was
  // not sent after the deadline give a line each.
  ASSERT_EQ(lines.size(), 65534u) << "a line for each index but the two hosts";
  // The call in flight at the deadline may have timed out with it.
  EXPECT_THAT(lines.back(), ::testing::AnyOf("GetGenericHostEntry: not sent: the scrape timeout is reached",
                                             "GetGenericHostEntry: not sent: the router timed out earlier in this scrape"));
  // Counts what reached the router, including indices beyond the two hosts that it answered with
  // an error. The cache size below is this number plus one entry for the provider's count.
  const int calls = h.Calls("GetGenericHostEntry");
  EXPECT_LT(calls, 65536);
  // Indices not asked for leave no entry; the request cut by the deadline
  // has one, though the router may not have seen it.
  EXPECT_THAT(h.collector->upnpCache().size(), ::testing::AnyOf(1u + calls, 2u + calls));
}

TEST(CollectorTest, ProviderValueIsPassedWithItsType) {
  Harness h;
  // Valid indices are 0 to 3, so passing the count of 4 as the index goes just past the end.
  h.sim.SetHosts(Hosts(4));
  // Not an index: the count itself (unsigned) is the argument.
  h.Define(Defs({Def(kHosts, "GetGenericHostEntry", "Active", "entry",
                     R"("actionArgument":{"Name":"NewIndex","ProviderAction":"GetHostNumberOfEntries","Value":"HostNumberOfEntries"})")}));
  h.Load();
  // Four hosts: index 4 is out of range.
  EXPECT_THAT(h.Scrape(), IsEmpty());
  EXPECT_THAT(h.TakeLines(), ElementsAre("GetGenericHostEntry: SAOPFault: UPnPError 713 (SpecifiedArrayIndexInvalid)"));
  EXPECT_TRUE(h.collector->upnpCache().Peek(std::string(kHosts) + "|GetGenericHostEntry|NewIndex|4"));
  h.sim.OverrideOutput(kHosts, "GetHostNumberOfEntries", "NewHostNumberOfEntries", "1");
  // Ages the provider's result past the default 30 seconds, so that the new count is fetched
  // instead of the cached 4.
  h.now += 31;
  EXPECT_THAT(h.Scrape(), ElementsAre("entry{} 0"));  // the second host is inactive
  // The sample alone would not show which index was sent, so the request body is searched for it.
  bool sent = false;
  for (const auto& r : h.sim.Requests()) sent |= r.body.find("<NewIndex>1</NewIndex>") != std::string::npos;
  EXPECT_TRUE(sent);
  // The 3 is the provider's count fetched twice and the entry for index 1. The refused call for
  // index 4 shows only as the one error.
  EXPECT_EQ(h.Counters(), (Harness::Counts{1, 0, 3, 0, 0, 0}));
}

TEST(CollectorTest, ValueConversion) {
  constexpr char kDsl[] = "urn:dslforum-org:service:WANDSLInterfaceConfig:1";
  constexpr char kConn[] = "urn:dslforum-org:service:WANPPPConnection:1";
  struct Case {
    const char* what;
    const char* service;
    const char* action;
    const char* result;
    const char* argument;  // output to override, with its text
    const char* text;
    const char* okValue;
    const char* want;      // the sample value, or the error line
  };
  // A boolean is 1 only for the text "1". A text with a non-empty okValue gives 1 on an exact
  // match, case included, and 0 otherwise. With an empty okValue a text of at most 20 digits that
  // fits in 64 unsigned bits is taken as a number, an empty text gives 1 and the rest 0. Values
  // above 2^53 are rounded to a double: 9007199254740993 becomes 9007199254740992. A signed output
  // has no conversion and is an error.
  for (const Case& c : {
           Case{"boolean 1", kDsl, "GetInfo", "Enable", "NewEnable", "1", "", "1"},
           Case{"boolean other", kDsl, "GetInfo", "Enable", "NewEnable", "true", "", "0"},
           Case{"unsigned", kDsl, "GetInfo", "UpstreamCurrRate", "NewUpstreamCurrRate", "40000", "", "40000"},
           Case{"unsigned above 2^53", kDsl, "GetInfo", "UpstreamCurrRate", "NewUpstreamCurrRate",
                "9007199254740993", "", "9.007199254740992e+15"},
           Case{"text equal", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus", "Connected",
                "Connected", "1"},
           Case{"text other case", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus", "connected",
                "Connected", "0"},
           Case{"empty text, empty okValue", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus", "",
                "", "1"},
           // Without okValue a text of digits is a number, as 64-bit
           // counters come.
           Case{"digits", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus", "4294967296", "",
                "4.294967296e+09"},
           Case{"digits with leading zeros", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus",
                "00000000000000000042", "", "42"},
           Case{"twenty-one digits", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus",
                "000000000000000000042", "", "0"},
           Case{"zero", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus", "0", "", "0"},
           Case{"digits above 2^53", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus",
                "9007199254740993", "", "9.007199254740992e+15"},
           Case{"largest 64-bit digits", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus",
                "18446744073709551615", "", "1.8446744073709552e+19"},
           Case{"one more", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus",
                "18446744073709551616", "", "0"},
           Case{"plus sign", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus", "+5", "", "0"},
           Case{"minus sign", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus", "-5", "", "0"},
           Case{"blank", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus", " 5", "", "0"},
           Case{"fraction", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus", "5.0", "", "0"},
           Case{"digits equal to okValue", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus", "5",
                "5", "1"},
           Case{"digits other than okValue", kConn, "GetStatusInfo", "ConnectionStatus", "NewConnectionStatus",
                "5", "7", "0"},
           Case{"signed", kHosts, "GetGenericHostEntry", "LeaseTimeRemaining", "NewLeaseTimeRemaining", "-7", "",
                "unknown type -7"},
       }) {
    SCOPED_TRACE(c.what);
    Harness h;
    std::string extra = std::string("\"okValue\":\"") + c.okValue + "\"";
    // This action needs an index. Without IsIndex the written 0 is passed as it stands, in a
    // single call.
    if (std::string_view(c.service) == kHosts) extra += R"(,"actionArgument":{"Name":"NewIndex","Value":"0"})";
    h.Define(Defs({Def(c.service, c.action, c.result, "v", extra)}));
    h.Load();
    // Only the text is replaced. The type still comes from the service description, which is why
    // "-7" is refused as signed here while "-5" in a string output gives 0.
    h.sim.OverrideOutput(c.service, c.action, c.argument, c.text);
    auto samples = h.Scrape();
    // A want that starts with "unknown" is the expected console line, not a sample value.
    if (std::string_view(c.want).starts_with("unknown")) {
      EXPECT_THAT(samples, IsEmpty());
      EXPECT_THAT(h.TakeLines(), ElementsAre(c.want));
      EXPECT_EQ(h.Counters().errors, 1);
    } else {
      EXPECT_THAT(samples, ElementsAre(std::string("v{} ") + c.want));
      EXPECT_THAT(h.TakeLines(), IsEmpty());
    }
  }
}

TEST(CollectorTest, Labels) {
  Harness h;
  // Capitals in the name and the MAC address make the lowering of label values visible.
  h.sim.SetHosts({{"Laptop-ANNA", "192.168.178.20", "AA:BB:CC:DD:EE:0F", 0, true, 0}});
  h.Define(Defs({DefP(kHosts, "GetGenericHostEntry", "Active",
                      R"({"fqName":"host","help":"h","fixedLabels":{"source":"tr064"},)"
                      R"("varLabels":["gateway","HostName","MACAddress","IPAddress","InterfaceType","Nope"]})",
                      R"("actionArgument":{"Name":"NewIndex","Value":"0"})")}));
  h.Load();
  // HostName and MACAddress values are lowered while InterfaceType keeps its capital. The fixed
  // label comes last because the harness renders constant labels after the variable ones.
  EXPECT_THAT(h.Scrape(), ElementsAre("host{gateway=\"127.0.0.1\",hostname=\"laptop-anna\","
                                      "macaddress=\"aa:bb:cc:dd:ee:0f\",ipaddress=\"192.168.178.20\","
                                      "interfacetype=\"Ethernet\",nope=\"\",source=\"tr064\"} 1"));
  // A missing label is a line, not an error.
  EXPECT_THAT(h.TakeLines(),
              ElementsAre(std::string(kHosts) + ".GetGenericHostEntry has no resul for label Nope"));
  EXPECT_EQ(h.Counters().errors, 0);
}

TEST(CollectorTest, Duplicates) {
  Harness h;
  const std::string uptime = std::string(kDeviceInfo) + ".GetInfo";
  h.Define(Defs({
      Def(kDeviceInfo, "GetInfo", "UpTime", "dup", "", R"("gateway")"),
      Def(kDeviceInfo, "GetInfo", "SerialNumber", "dup", "", R"("gateway")"),
      // Refused (invalid constant label name), its key stays taken.
      DefP(kDeviceInfo, "GetInfo", "UpTime", R"({"fqName":"refused","help":"h","fixedLabels":{"bad-name":"x"}})"),
      DefP(kDeviceInfo, "GetInfo", "UpTime", R"({"fqName":"refused","help":"h","fixedLabels":{"good":"x"}})"),
  }));
  h.Load();
  h.sim.OverrideOutput(kDeviceInfo, "GetInfo", "NewUpTime", "5");
  // The first definition wins. The second reads another result but has the same name and label
  // values, and those alone decide what is a duplicate.
  EXPECT_THAT(h.Scrape(), ElementsAre("dup{gateway=\"127.0.0.1\"} 5"));
  auto lines = h.TakeLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], uptime + " reported before as: dup:127.0.0.1");
  EXPECT_THAT(lines[1], StartsWith("Error creating metric " + uptime + ": "));
  EXPECT_THAT(lines[1], HasSubstr("bad-name"));
  // The two refused definitions differ only in the name of their fixed label. The key holds its
  // value x but not its name, so they collide, although the earlier one never gave a sample.
  EXPECT_EQ(lines[2], uptime + " reported before as: refused:x,");
  // Three lines but two errors, so not every line printed here is counted.
  EXPECT_EQ(h.Counters().errors, 2);
  // The next pass starts with an empty duplicate set.
  EXPECT_EQ(h.Scrape().size(), 1u);
}

// Label values are the router's: a line that names them cannot be forged
// into two, and stays short.
TEST(CollectorTest, RouterTextInLinesIsEscapedAndCut) {
  Harness h;
  const std::string uptime = std::string(kDeviceInfo) + ".GetInfo";
  // Each metric is defined twice with the same label, so the second of each pair is a duplicate
  // and its line carries the router's text.
  h.Define(Defs({Def(kDeviceInfo, "GetInfo", "UpTime", "a", "", R"("SerialNumber")"),
                 Def(kDeviceInfo, "GetInfo", "UpTime", "a", "", R"("SerialNumber")"),
                 Def(kDeviceInfo, "GetInfo", "UpTime", "b", "", R"("ModelName")"),
                 Def(kDeviceInfo, "GetInfo", "UpTime", "b", "", R"("ModelName")")}));
  h.Load();
  h.sim.OverrideOutput(kDeviceInfo, "GetInfo", "NewSerialNumber", "x\nGetInfo: forged line");
  h.sim.OverrideOutput(kDeviceInfo, "GetInfo", "NewModelName", std::string(10000, 'm'));
  EXPECT_EQ(h.Scrape().size(), 2u);
  auto lines = h.TakeLines();
  // Exactly two lines: the newline in the serial number must not start a third that looks like a
  // genuine GetInfo error.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], uptime + " reported before as: a:x\\nGetInfo: forged line");
  // The key is "b:" and 10000 letters, 10002 bytes. The first 4096 bytes are kept, which leaves
  // 4094 letters after the two of the prefix.
  EXPECT_EQ(lines[1], uptime + " reported before as: b:" + std::string(4094, 'm') + "... [cut, 10002 bytes in all]");
}

TEST(CollectorTest, FailureLines) {
  const std::string hosts_at = std::string(kHosts) + ".GetGenericHostEntry";
  struct Case {
    const char* what;
    std::string definition;
    std::string line;
  };
  // The cases follow a definition through its stages: getting the provider's result, finding the
  // count in it, parsing the count, finding service and action, the call, and reading the result.
  // A failure at one stage ends the definition, so each case has exactly one line and one error.
  for (const Case& c : {
           Case{"provider action unobtainable",
                Def(kHosts, "GetGenericHostEntry", "Active", "x",
                    R"("actionArgument":{"Name":"NewIndex","IsIndex":true,"ProviderAction":"GetNothing","Value":"N"})"),
                "Error getting provider action GetNothing result for " + hosts_at + ": action GetNothing not found in service " + kHosts},
           Case{"provider result lacks the value",
                Def(kHosts, "GetGenericHostEntry", "Active", "x",
                    R"("actionArgument":{"Name":"NewIndex","IsIndex":true,"ProviderAction":"GetHostNumberOfEntries","Value":"Count"})"),
                "provider action GetHostNumberOfEntries for " + hosts_at + " has no result"},
           Case{"count not an integer",
                Def(kHosts, "GetGenericHostEntry", "Active", "x",
                    R"("actionArgument":{"Name":"NewIndex","IsIndex":true,"Value":"three"})"),
                "parsing \"three\": invalid syntax"},
           Case{"provider count not an integer",
                Def(kDeviceInfo, "GetInfo", "UpTime", "x",
                    R"("actionArgument":{"Name":"NewIndex","IsIndex":true,"ProviderAction":"GetInfo","Value":"ModelName"})"),
                "parsing \"Zavrik Box 5660\": invalid syntax"},
           Case{"service not found", Def("urn:x:service:None:1", "GetInfo", "UpTime", "x"),
                "service urn:x:service:None:1 not found"},
           Case{"action not found", Def(kDeviceInfo, "GetNothing", "UpTime", "x"),
                std::string("action GetNothing not found in service ") + kDeviceInfo},
           Case{"call fails", Def(kHosts, "GetGenericHostEntry", "Active", "x", R"("actionArgument":{"Name":"NewIndex","Value":"99"})"),
                "GetGenericHostEntry: SAOPFault: UPnPError 713 (SpecifiedArrayIndexInvalid)"},
           Case{"result lacks the value", Def(kDeviceInfo, "GetInfo", "Nothing", "x"),
                std::string(kDeviceInfo) + ".GetInfo has no result Nothing"},
       }) {
    SCOPED_TRACE(c.what);
    Harness h;
    // Two hosts make index 99 out of range for the failing call.
    h.sim.SetHosts(Hosts(2));
    h.Define("[" + c.definition + "]");
    h.Load();
    EXPECT_THAT(h.Scrape(), IsEmpty());
    EXPECT_THAT(h.TakeLines(), ElementsAre(c.line));
    EXPECT_EQ(h.Counters().errors, 1);
  }
}

// A router (or anyone on the way) that once answers with a challenge of
// 90 KB: the pass reports the error, nothing of it is remembered, and the
// next pass against the healthy router has every sample back.
TEST(CollectorTest, AnOversizedChallengeOnceCostsOnePassOnly) {
  router_sim::Options o = testing::WithAccount();
  // WithAccount leaves the control URLs open. Digest has to be on for the passes to deal with
  // challenges at all.
  o.digest_auth = true;
  Harness h(o);
  auto shipped = util::ReadFile(std::string(ZX_SOURCE_DIR) + "/metrics.json");
  ASSERT_TRUE(shipped);
  h.Define(*shipped);
  h.Load();
  // Passes are compared as sorted lists, so the order of samples does not matter.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  const auto healthy = sorted(h.Scrape());
  // Guards the final comparison, which would mean little between two nearly empty passes.
  ASSERT_GT(healthy.size(), 10u);
  ASSERT_THAT(h.TakeLines(), IsEmpty());

  router_sim::CustomAnswer huge;
  huge.status = 401;
  huge.headers = {{"WWW-Authenticate",
                   "Digest realm=\"Zavrik SOAP-Auth\", nonce=\"" + std::string(90000, 'a') + "\", qop=\"auth\""}};
  // Only the DeviceInfo control URL gives the oversized answer, so the pass loses some samples and
  // not all of them.
  h.sim.SetCustomAnswer(h.sim.ControlPath(kDeviceInfo), huge);
  // Moves the caches' clock but not the simulator's, so entries age while values that follow the
  // router's clock can stay equal to the healthy pass.
  h.now += 3600;
  auto hurt = h.Scrape();
  EXPECT_LT(hurt.size(), healthy.size());
  EXPECT_THAT(h.TakeLines(), Contains(StartsWith("GetInfo: digest challenge of 90")));

  h.sim.ClearCustomAnswers();
  h.now += 3600;
  EXPECT_EQ(sorted(h.Scrape()), healthy);
  EXPECT_THAT(h.TakeLines(), IsEmpty());
}

// A wrong password: the first call of a pass meets the router's refusal of
// fresh credentials; the pass's other TR-064 calls report the same reason
// without asking the router, and the next pass tries once again.
TEST(CollectorTest, RefusedCredentialsEndTheTr064CallsOfThePass) {
  router_sim::Options o = testing::WithAccount();
  o.digest_auth = true;
  Harness h(o);
  // Changes the account object that the collector's clients already hold. The simulator keeps the
  // password from its options, so the two no longer match.
  h.Credentials("admin", "wrong");
  const std::string wan = "urn:dslforum-org:service:WANCommonInterfaceConfig:1";
  h.Define(Defs({Def(kDeviceInfo, "GetInfo", "UpTime", "uptime"),
                 Def(wan, "GetTotalPacketsSent", "TotalPacketsSent", "sent"),
                 Def(wan, "GetTotalPacketsReceived", "TotalPacketsReceived", "received")}));
  h.Load();
  // Counts the unauthenticated first request of a digest exchange as well, so one refused call
  // shows as 2.
  const auto soap_requests = [&] {
    int n = 0;
    for (const auto& r : h.sim.Requests()) n += !r.Header("SOAPAction").empty();
    return n;
  };
  h.sim.ClearRequests();
  EXPECT_THAT(h.Scrape(), IsEmpty());
  EXPECT_THAT(h.TakeLines(), ElementsAre("GetInfo: Unauthorized (401)", "GetTotalPacketsSent: Unauthorized (401)",
                                         "GetTotalPacketsReceived: Unauthorized (401)"));
  EXPECT_EQ(soap_requests(), 2) << "one call: the challenge, then the refused answer to it";
  // The two definitions that did not ask the router still count an error each.
  EXPECT_EQ(h.Counters().errors, 3);

  // The next pass: GetInfo's failure is remembered, the next call tries.
  h.sim.ClearRequests();
  EXPECT_THAT(h.Scrape(), IsEmpty());
  // The lines match the first pass although another call did the asking. The clock has not moved,
  // so GetInfo's failure is still remembered, while the calls skipped last time left no failure of
  // their own behind.
  EXPECT_THAT(h.TakeLines(), ElementsAre("GetInfo: Unauthorized (401)", "GetTotalPacketsSent: Unauthorized (401)",
                                         "GetTotalPacketsReceived: Unauthorized (401)"));
  // Both SOAP requests of this pass belong to this action, so GetInfo and GetTotalPacketsReceived
  // sent nothing.
  EXPECT_EQ(h.Calls("GetTotalPacketsSent"), 2);
  EXPECT_EQ(soap_requests(), 2);
  EXPECT_EQ(h.Counters().errors, 6);
}

}  // namespace
}  // namespace exporter
