// Router faults, end to end: the exporter in serve mode against the
// simulated router while the router misbehaves. Every scrape is answered
// with 200 in time, each failure is one line and one count, the digest and
// session credentials never go anywhere but the router, and the first
// scrape after the fault has every sample again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "router-sim/router_sim.h"
#include "served_exporter.h"

namespace exporter::testing {
namespace {

using ::testing::IsEmpty;
using ::testing::StartsWith;
using router_sim::FaultKind;

constexpr char kDeviceInfo[] = "urn:dslforum-org:service:DeviceInfo:1";
constexpr char kWanCommon[] = "urn:dslforum-org:service:WANCommonInterfaceConfig:1";
constexpr char kUser[] = "admin";
constexpr char kPassword[] = "Fault-table-pw";

// Two TR-064 definitions on two services and one Lua page.
constexpr char kMetrics[] = R"([
  {"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo","result":"UpTime",
   "promDesc":{"fqName":"zx_uptime","help":"h","varLabels":["gateway"]},"promType":"CounterValue"},
  {"service":"urn:dslforum-org:service:WANCommonInterfaceConfig:1","action":"GetTotalBytesSent",
   "result":"TotalBytesSent","promDesc":{"fqName":"zx_sent","help":"h"},"promType":"CounterValue"}])";
constexpr char kLuaMetrics[] = R"({"labelRenames":[],"metrics":[
  {"path":"data.lua","params":"page=energy","resultPath":"data.cumulative","resultKey":"watt",
   "promDesc":{"fqName":"zx_watt","help":"h"},"promType":"GaugeValue"}]})";

const char* const kSamples[] = {"zx_uptime", "zx_sent", "zx_watt"};

// The router, a second server that must never hear from the exporter, and
// the exporter serving against the router.
class RouterFaults {
 public:
  RouterFaults() : sim_(Options()) {
    EXPECT_TRUE(sim_.Start());
    EXPECT_TRUE(elsewhere_.Start());
  }

  static router_sim::Options Options() {
    router_sim::Options o;
    o.username = kUser;
    o.password = kPassword;
    return o;
  }

  void StartExporter(std::string password = kPassword) {
    exporter_ = std::make_unique<ServedExporter>(
        kMetrics, kLuaMetrics,
        std::vector<std::string>{"-gateway-url=" + sim_.BaseURL(), "-gateway-luaurl=" + sim_.LuaURL(),
                                 "-username=" + std::string(kUser), "-password=" + password});
    ASSERT_TRUE(exporter_->serving()) << exporter_->Stderr();
  }

  // Scrapes (each a minute later for the caches) until the descriptions
  // are loaded and a scrape has every sample.
  void WaitUntilHealthy() {
    for (int i = 0; i < 400; ++i) {
      Scraped s = Scrape();
      if (HasAll(s.body)) {
        (void)exporter_->TakeLines();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FAIL() << "never healthy: " << ::testing::PrintToString(exporter_->TakeLines());
  }

  // One scrape, after moving the caches' clock on by seconds.
  Scraped Scrape(int seconds = 61) {
    exporter_->now += seconds;
    return exporter_->Scrape();
  }

  static bool HasAll(const std::string& body) {
    for (const char* name : kSamples) {
      if (SampleValue(body, name) < 0) return false;
    }
    return true;
  }

  router_sim::RouterSim sim_;
  router_sim::RouterSim elsewhere_;
  std::unique_ptr<ServedExporter> exporter_;
};

struct Counts {
  double errors, lua_errors;
  bool operator==(const Counts&) const = default;
};
Counts CountsOf(const std::string& body) {
  return {SampleValue(body, "zavrik_exporter_collectErrors"), SampleValue(body, "zavrik_exporter_luaCollectErrors")};
}
void PrintTo(const Counts& c, std::ostream* os) { *os << "{" << c.errors << ", " << c.lua_errors << "}"; }

struct Fault {
  const char* name;
  std::function<void(RouterFaults&)> start;
  // The line each failure of a scrape under the fault begins with, in
  // order; their number is the count's increment.
  std::function<std::vector<std::string>(RouterFaults&)> lines;
  int tr064Failures;  // of those, the TR-064 definitions' (collectErrors)
  int scrapes = 2;    // under the fault
  // Further checks after the scrapes under the fault (whose requests the
  // simulator still holds).
  std::function<void(RouterFaults&)> check = nullptr;
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

// The requests to login_sid.lua, and those of them that sent a response.
std::pair<int, int> Logins(const RouterFaults& f) {
  int all = 0, responses = 0;
  for (const auto& r : f.sim_.Requests()) {
    if (r.path != router_sim::kLoginPath) continue;
    ++all;
    responses += r.query.find("response=") != std::string::npos;
  }
  return {all, responses};
}

std::string Control(RouterFaults& f, const char* type) { return f.sim_.BaseURL() + f.sim_.ControlPath(type); }
std::string DataPage(RouterFaults& f) { return f.sim_.LuaURL() + "/data.lua"; }
constexpr char kLuaLine[] = "Error loading data.lua for data.cumulative.watt: ";

std::vector<Fault> Faults() {
  const auto on = [](std::string_view path_of, FaultKind kind) {
    return [path_of, kind](RouterFaults& f) {
      const std::string path = path_of == "data" ? std::string("/data.lua") : f.sim_.ControlPath(path_of);
      f.sim_.SetFault(path, {.kind = kind});
    };
  };
  return {
      {"HungSoapAnswer", on(kDeviceInfo, FaultKind::kHang),
       [](RouterFaults& f) {
         return std::vector<std::string>{"Post \"" + Control(f, kDeviceInfo) + "\": ",
                                         "GetTotalBytesSent: not sent: ", std::string(kLuaLine) + "not sent: "};
       },
       2},
      {"HungPage", on("data", FaultKind::kHang),
       [](RouterFaults& f) { return std::vector<std::string>{std::string(kLuaLine) + "Post \"" + DataPage(f) + "\": "}; },
       0},
      {"ResetMidBody", on(kDeviceInfo, FaultKind::kResetMidBody),
       [](RouterFaults& f) { return std::vector<std::string>{"Post \"" + Control(f, kDeviceInfo) + "\": "}; }, 1},
      {"TruncatedXml", on(kWanCommon, FaultKind::kTruncated),
       [](RouterFaults&) { return std::vector<std::string>{"XML syntax error on line "}; }, 1},
      {"MalformedXml", on(kWanCommon, FaultKind::kMalformed),
       [](RouterFaults&) { return std::vector<std::string>{"XML syntax error on line "}; }, 1},
      {"TruncatedJson", on("data", FaultKind::kTruncated),
       [](RouterFaults&) {
         return std::vector<std::string>{"Error getting metric values for data.cumulative.watt: hash '' has no element"};
       },
       0},
      {"MalformedJson", on("data", FaultKind::kMalformed),
       [](RouterFaults&) {
         return std::vector<std::string>{"Error getting metric values for data.cumulative.watt: hash '' has no element"};
       },
       0},
      {"HtmlErrorPages",
       [](RouterFaults& f) {
         f.sim_.SetFault(f.sim_.ControlPath(kDeviceInfo), {.kind = FaultKind::kServerErrorHtml});
         f.sim_.SetFault("/data.lua", {.kind = FaultKind::kNotFoundHtml});
       },
       [](RouterFaults&) {
         return std::vector<std::string>{"GetInfo: error decoding SOAPFault: expected element <Envelope> in namespace ",
                                         std::string(kLuaLine) + "data.lua failed: 404 Not Found"};
       },
       1},
      {"StormOf500",
       [](RouterFaults& f) { f.sim_.SetFault("*", {.kind = FaultKind::kUpnpError}); },
       [](RouterFaults&) {
         return std::vector<std::string>{"GetInfo: SAOPFault: UPnPError 501 (", "GetTotalBytesSent: SAOPFault: UPnPError 501 (",
                                         std::string(kLuaLine) + "data.lua failed: 500 Internal Server Error"};
       },
       2, 4},
      {"RedirectLoop",
       [](RouterFaults& f) {
         const std::string control = f.sim_.ControlPath(kDeviceInfo);
         f.sim_.SetFault(control, {.kind = FaultKind::kRedirect, .status = 307, .location = control});
         f.sim_.SetFault("/data.lua", {.kind = FaultKind::kRedirect, .status = 302, .location = "/data.lua"});
       },
       [](RouterFaults& f) {
         return std::vector<std::string>{
             "Post \"" + Control(f, kDeviceInfo) + "\": Maximum (10) redirects followed",
             std::string(kLuaLine) + "Post \"" + DataPage(f) + "\": Maximum (10) redirects followed"};
       },
       1},
      {"RedirectToAnotherPort",
       [](RouterFaults& f) {
         f.sim_.SetFault(f.sim_.ControlPath(kDeviceInfo),
                         {.kind = FaultKind::kRedirect, .status = 307, .location = f.elsewhere_.BaseURL() + "/x"});
         f.sim_.SetFault("/data.lua",
                         {.kind = FaultKind::kRedirect, .status = 307, .location = f.elsewhere_.LuaURL() + "/data.lua"});
       },
       [](RouterFaults&) {
         return std::vector<std::string>{"GetInfo: Temporary Redirect (307)",
                                         std::string(kLuaLine) + "data.lua failed: 307 Temporary Redirect"};
       },
       1},
      {"LoginPageRedirectedToAnotherPort",
       [](RouterFaults& f) {
         f.sim_.ExpireSessions();
         f.sim_.SetFault(router_sim::kLoginPath, {.kind = FaultKind::kRedirect, .status = 302,
                                                  .location = f.elsewhere_.LuaURL() + "/login_sid.lua"});
       },
       [](RouterFaults&) {
         return std::vector<std::string>{std::string(kLuaLine) + "Error decoding SessionInfo: XML syntax error"};
       },
       0},
      // Faults the exporter gets over without a failure.
      {"ExpiredDigestNonce", [](RouterFaults& f) { f.sim_.ExpireNonces(); },
       [](RouterFaults&) { return std::vector<std::string>{}; }, 0, 1,
       [](RouterFaults& f) { EXPECT_EQ(f.sim_.UnauthorizedAnswered(), 1u) << "one new challenge"; }},
      {"ExpiredSessionId", [](RouterFaults& f) { f.sim_.ExpireSessions(); },
       [](RouterFaults&) { return std::vector<std::string>{}; }, 0, 1,
       [](RouterFaults& f) { EXPECT_EQ(Logins(f), std::make_pair(2, 1)) << "one new login"; }},
      {"Reboot", [](RouterFaults& f) { f.sim_.Reboot(); }, [](RouterFaults&) { return std::vector<std::string>{}; },
       0, 1,
       [](RouterFaults& f) {
         EXPECT_EQ(f.sim_.UnauthorizedAnswered(), 1u) << "one new challenge";
         EXPECT_EQ(Logins(f), std::make_pair(2, 1)) << "one new login";
       }},
      {"LoginBlocked",
       [](RouterFaults& f) {
         f.sim_.ExpireSessions();
         f.sim_.SetCustomAnswer(router_sim::kLoginPath,
                                {.body = "<SessionInfo><SID>0000000000000000</SID><Challenge>1234abcd</Challenge>"
                                         "<BlockTime>30</BlockTime></SessionInfo>"});
       },
       [](RouterFaults&) {
         return std::vector<std::string>{std::string(kLuaLine) + "To many failed logins, login blocked for 30 seconds"};
       },
       0, 2,
       // While blocked, the first request of a login finds out: no response
       // is sent.
       [](RouterFaults& f) { EXPECT_EQ(Logins(f), std::make_pair(1, 0)); }},
  };
}

class RouterFaultTable : public ::testing::TestWithParam<Fault> {};

TEST_P(RouterFaultTable, ScrapesAnswerFailuresAreCountedOnceAndTheNextScrapeRecovers) {
  const Fault& fault = GetParam();
  RouterFaults f;
  f.StartExporter();
  f.WaitUntilHealthy();
  Scraped before = f.Scrape();
  ASSERT_EQ(before.status, 200) << before.error;
  Counts counts = CountsOf(before.body);
  ASSERT_THAT(f.exporter_->TakeLines(), IsEmpty());

  fault.start(f);
  const std::vector<std::string> want = fault.lines(f);
  const int tr064 = fault.tr064Failures;
  const int lua = static_cast<int>(want.size()) - tr064;
  for (int i = 0; i < fault.scrapes; ++i) {
    SCOPED_TRACE(i);
    f.sim_.ClearRequests();
    // The storm's later scrapes come within the same second: the router's
    // failures are remembered, not asked for again.
    Scraped s = f.Scrape(fault.scrapes > 2 && i > 0 ? 0 : 61);
    ASSERT_EQ(s.status, 200) << s.error;
    if (want.empty()) {
      EXPECT_TRUE(RouterFaults::HasAll(s.body)) << s.body;
    }
    const std::vector<std::string> lines = f.exporter_->TakeLines();
    ASSERT_EQ(lines.size(), want.size()) << ::testing::PrintToString(lines);
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_THAT(lines[k], StartsWith(want[k]));
    counts.errors += tr064;
    counts.lua_errors += lua;
    EXPECT_EQ(CountsOf(s.body), counts);
    if (fault.scrapes > 2 && i > 0) {
      EXPECT_THAT(f.sim_.Requests(), IsEmpty()) << "a failure is remembered for 5 s";
    }
  }
  if (fault.check) fault.check(f);

  f.sim_.ClearFaults();
  f.sim_.ClearCustomAnswers();
  Scraped after = f.Scrape();
  ASSERT_EQ(after.status, 200) << after.error;
  EXPECT_TRUE(RouterFaults::HasAll(after.body)) << after.body;
  EXPECT_THAT(f.exporter_->TakeLines(), IsEmpty());
  EXPECT_EQ(CountsOf(after.body), counts);
  EXPECT_THAT(f.elsewhere_.Requests(), IsEmpty()) << "credentials went to another port";
}

// Down at start: scrapes answer without router samples and without error
// lines while the loader retries (one line per attempt); once the router
// is up, the loader's next attempt loads and the next scrape has it all.
TEST(RouterDownAtStart, TheLoaderRetriesAndScrapesRecoverWhenItComesUp) {
  RouterFaults f;
  f.sim_.Stop();
  f.StartExporter();
  for (int i = 0; i < 3; ++i) {
    Scraped s = f.Scrape();
    ASSERT_EQ(s.status, 200) << s.error;
    EXPECT_EQ(SampleValue(s.body, "zx_uptime"), -1);
    EXPECT_EQ(CountsOf(s.body), (Counts{0, 0}));
  }
  // A few attempts of the loader, waited for within a bound: a slow or
  // emulated machine takes longer than the loader's pause between them.
  std::vector<std::string> lines;
  for (int i = 0; i < 200 && lines.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 200 : 50));
    for (std::string& line : f.exporter_->TakeLines()) lines.push_back(std::move(line));
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "metrics available at http://127.0.0.1:0/metrics");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], StartsWith("cannot load services: Get \"" + f.sim_.BaseURL() + "/igddesc.xml\": "));
  }
  ASSERT_TRUE(f.sim_.Start());
  f.WaitUntilHealthy();
  Scraped s = f.Scrape();
  EXPECT_TRUE(RouterFaults::HasAll(s.body));
  EXPECT_EQ(CountsOf(s.body), (Counts{0, 0}));
  EXPECT_THAT(f.exporter_->TakeLines(), IsEmpty());
}

// A wrong password: one login attempt per scrape until the router blocks,
// then none while it blocks (the login's first request finds out), and
// each scrape's failure one line and one count.
TEST(WrongPassword, AtMostOneLoginAttemptPerScrapeAndNoneWhileBlocked) {
  RouterFaults f;
  f.StartExporter("not-the-password");
  for (int i = 0; i < 400; ++i) {
    const auto lines = f.exporter_->TakeLines();
    if (std::find(lines.begin(), lines.end(), "services loaded") != lines.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The router blocks with its answer to the last of these failures.
  const int before = router_sim::Options().failed_logins_before_block;
  for (int i = 0; i < before + 2; ++i) {
    SCOPED_TRACE(i);
    f.sim_.ClearRequests();
    Scraped s = f.Scrape();
    ASSERT_EQ(s.status, 200) << s.error;
    EXPECT_EQ(SampleValue(s.body, "zavrik_exporter_luaCollectErrors"), i + 1);
    const auto [requests, responses] = Logins(f);
    std::vector<std::string> lines;
    for (const std::string& line : f.exporter_->TakeLines()) {
      if (line.starts_with(kLuaLine)) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1u);
    if (i < before - 1) {
      EXPECT_EQ(lines[0], std::string(kLuaLine) + "LUA login failed - no SID received - check username and password");
    } else {
      EXPECT_THAT(lines[0], StartsWith(std::string(kLuaLine) + "To many failed logins, login blocked for "));
    }
    EXPECT_EQ(responses, i < before ? 1 : 0);
    EXPECT_EQ(requests, i < before ? 2 : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, RouterFaultTable, ::testing::ValuesIn(Faults()),
                         [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace exporter::testing
