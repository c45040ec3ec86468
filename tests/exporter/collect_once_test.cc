#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "exporter/serve.h"
#include "exporter/startup.h"
#include "metrics/registry.h"
#include "mode_harness.h"
#include "router-sim/router_sim.h"
#include "zavrik_upnp/description.h"

namespace exporter {
namespace {

constexpr char kUser[] = "admin";
constexpr char kPassword[] = "collect-secret";
constexpr char kDeviceInfo[] = "urn:dslforum-org:service:DeviceInfo:1";

// The gateway label is not a result of GetInfo; in the expected text it shows the router's host,
// 127.0.0.1.
constexpr char kUptime[] = R"([{"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo",
  "result":"UpTime","promDesc":{"fqName":"zavrik_uptime_seconds","help":"up","varLabels":["gateway"]},
  "promType":"CounterValue"}])";
// A valid definition file without metrics, so a run with Lua enabled differs from one with -nolua
// just by the error counter in kLuaCollectErrors.
constexpr char kNoLuaMetrics[] = R"({"labelRenames":[],"metrics":[]})";

// The handler's own metrics, first in name order.
constexpr char kHandlerMetrics[] =
    "# HELP promhttp_metric_handler_requests_in_flight Current number of scrapes being served.\n"
    "# TYPE promhttp_metric_handler_requests_in_flight gauge\n"
    "promhttp_metric_handler_requests_in_flight 1\n"
    "# HELP promhttp_metric_handler_requests_total Total number of scrapes by HTTP status code.\n"
    "# TYPE promhttp_metric_handler_requests_total counter\n"
    "promhttp_metric_handler_requests_total{code=\"200\"} 0\n"
    "promhttp_metric_handler_requests_total{code=\"500\"} 0\n"
    "promhttp_metric_handler_requests_total{code=\"503\"} 0\n";

// The families come out sorted by name, so a test has to append these constants in this order:
// promhttp, collectErrors, luaCollectErrors, uptime.
constexpr char kCollectErrors[] =
    "# HELP zavrik_exporter_collectErrors Number of collection errors.\n"
    "# TYPE zavrik_exporter_collectErrors counter\n"
    "zavrik_exporter_collectErrors 0\n";
constexpr char kLuaCollectErrors[] =
    "# HELP zavrik_exporter_luaCollectErrors Number of lua collection errors.\n"
    "# TYPE zavrik_exporter_luaCollectErrors counter\n"
    "zavrik_exporter_luaCollectErrors 0\n";
constexpr char kUptimeSample[] =
    "# HELP zavrik_uptime_seconds up\n"
    "# TYPE zavrik_uptime_seconds counter\n"
    "zavrik_uptime_seconds{gateway=\"127.0.0.1\"} 12345\n";

// The whole start-up with "-collect" in a fresh working directory, against
// a registry of its own (so the process metrics, which only the process-wide
// registry carries, are not in the text) and a short load retry interval.
class CollectOnceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed uptime lets the whole text be compared exactly; 12345 comes back in kUptimeSample.
    sim_->OverrideOutput(kDeviceInfo, "GetInfo", "NewUpTime", "12345");
    Write("metrics.json", kUptime);
    Write("metrics-lua.json", kNoLuaMetrics);
  }

  // The name is relative and lands in the scratch directory. The temporary stream is closed at the
  // end of the statement, so the content is on disk before the program reads it, and a second call
  // for the same name replaces the file SetUp wrote.
  void Write(const std::string& name, const std::string& content) { std::ofstream(name) << content; }

  ModeOutput Collect(std::vector<std::string> extra = {}, const std::string& userinfo = "",
                     net::HttpClientOptions client = {}) {
    const auto with = [&](std::string url) { return url.insert(url.find("//") + 2, userinfo); };
    std::vector<std::string> args = {"zavrik_exporter", "-collect", "-gateway-url", with(sim_->BaseURL()),
                                     "-gateway-luaurl", with(sim_->LuaURL()), "-username", kUser};
    args.insert(args.end(), extra.begin(), extra.end());
    EnvLookup env = [](const std::string& name) -> std::optional<std::string> {
      if (name == "PASSWORD") return kPassword;
      return std::nullopt;
    };
    return RunCaptured([&](const Console& console) {
      ModeRunners modes;
      modes.collect_once = [&](Program& p) { return CollectOnce(p); };
      Program program(console);
      program.routerClient = net::HttpClient(std::move(client), program.routerConnections);
      return RunProgram(program, args, env, modes);
    });
  }

  std::unique_ptr<router_sim::RouterSim> sim_ = StartRouter(kUser, kPassword);
  ScratchDir cwd_{true};
};

TEST_F(CollectOnceTest, PrintsOneScrapeFollowedByAnEmptyLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string exposition;
  };
  const std::vector<Case> cases = {
      {"Lua enabled", {}, std::string(kHandlerMetrics) + kCollectErrors + kLuaCollectErrors + kUptimeSample},
      {"nolua: no Lua counter", {"-nolua"}, std::string(kHandlerMetrics) + kCollectErrors + kUptimeSample},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModeOutput run = Collect(c.args);
    // The exposition ends in a line end already; the extra one makes the empty line that closes
    // the output.
    EXPECT_EQ(run.status, 0);
    // No cache counter: they are not registered in this mode.
    EXPECT_EQ(run.out, "services loaded\ncollecting metrics via http\n" + c.exposition + "\n");
    EXPECT_EQ(run.err, "");
  }
}

// One attempt: descriptions that do not load end the run with the loading
// error and status 2, the router asked nothing more.
TEST_F(CollectOnceTest, DescriptionsThatDoNotLoadEndTheRunWithStatus2) {
  sim_->SetFault(router_sim::kTr64DescPath, {.kind = router_sim::FaultKind::kMalformed, .times = 1});
  auto failed = zavrik_upnp::LoadServices(net::HttpClient(), sim_->BaseURL());
  ASSERT_FALSE(failed);
  sim_->SetFault(router_sim::kTr64DescPath, {.kind = router_sim::FaultKind::kMalformed, .times = 1});
  sim_->ClearRequests();
  ModeOutput run = Collect({"-nolua"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "error loading services: " + failed.error().message + "\n");
  EXPECT_EQ(sim_->Requests().back().path, router_sim::kTr64DescPath);
}

// A router that accepts the connection and never answers: the run ends
// after the router's request time limit, with the loading error.
TEST_F(CollectOnceTest, AHangingRouterEndsTheRunWithinItsRequestLimit) {
  sim_->SetFault(router_sim::kIgdDescPath, {.kind = router_sim::FaultKind::kHang});
  ModeOutput run = Collect({"-nolua"}, "", {.request_timeout = std::chrono::milliseconds(300)});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, testing::MatchesRegex("error loading services: Get \"http://127.0.0.1:[0-9]+/igddesc.xml\": "
                                             "Operation timed out after [0-9]+ milliseconds[^\n]*\n"));
}

// A user and password in the base URLs are never sent (curl would send them
// as Basic credentials, in clear): every request of the run, TR-064 and
// web interface alike, goes without, and the account given by the options
// is used. The start-up says so once per URL.
TEST_F(CollectOnceTest, UserInformationInTheUrlsIsNeverSent) {
  Write("metrics-lua.json", R"({"labelRenames":[],"metrics":[{"path":"data.lua","params":"page=ecoStat",
    "resultPath":"data.cpuutil.series.0","resultKey":"0","promDesc":{"fqName":"zavrik_cpu","help":"h"},
    "promType":"GaugeValue"}]})");
  sim_->ClearRequests();
  ModeOutput run = Collect({}, "admin:url-secret@");
  EXPECT_EQ(run.status, 0);
  const std::string note = ": the user information in the URL is ignored; give the user with -username and the "
                           "password with -password-file (or -password)\n";
  EXPECT_THAT(run.out, testing::StartsWith("-gateway-url" + note + "-gateway-luaurl" + note + "services loaded\n"));
  EXPECT_THAT(run.out, testing::HasSubstr(kUptimeSample));
  EXPECT_THAT(run.out, testing::HasSubstr("\nzavrik_cpu "));
  std::set<std::string> paths;
  for (const router_sim::LoggedRequest& q : sim_->Requests()) {
    EXPECT_THAT(std::string(q.Header("Authorization")), testing::Not(testing::StartsWith("Basic"))) << q.path;
    paths.insert(q.path);
  }
  for (const char* path : {"/igddesc.xml", "/tr64desc.xml", "/upnp/control/deviceinfo", "/login_sid.lua", "/data.lua"}) {
    EXPECT_TRUE(paths.contains(path)) << path;
  }
}

TEST_F(CollectOnceTest, CollectionMessagesComeBeforeTheText) {
  // An action the service lacks makes the single metric fail while the program itself still ends
  // with status 0.
  Write("metrics.json", R"([{"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetNothing",
    "result":"X","promDesc":{"fqName":"zavrik_x","help":"x"},"promType":"GaugeValue"}])");
  ModeOutput run = Collect({"-nolua"});
  EXPECT_EQ(run.status, 0);
  const std::string head = "services loaded\ncollecting metrics via http\n";
  ASSERT_THAT(run.out, testing::StartsWith(head));
  const std::string rest = run.out.substr(head.size());
  // One failure line, then the text without the failed metric; the counter
  // already shows the failure of this very pass.
  const std::size_t text = rest.find("# HELP ");
  ASSERT_NE(text, std::string::npos);
  const std::string line = rest.substr(0, text);
  EXPECT_THAT(line, testing::HasSubstr("GetNothing"));
  // The first line end is also the last character, so exactly one message stands before the text.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_THAT(rest.substr(text), testing::StartsWith(kHandlerMetrics));
  EXPECT_THAT(rest.substr(text), testing::HasSubstr("\nzavrik_exporter_collectErrors 1\n"));
  EXPECT_THAT(rest.substr(text), testing::EndsWith("\n\n"));
  EXPECT_THAT(rest, testing::Not(testing::HasSubstr("zavrik_x")));
}

TEST_F(CollectOnceTest, GatheringErrorPrintsTheHandlersErrorBody) {
  // One name, help and label names, but two value types: registration takes
  // both, gathering refuses the family.
  Write("metrics.json", R"([
    {"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo","result":"UpTime",
     "promDesc":{"fqName":"zavrik_up","help":"up","fixedLabels":{"kind":"a"}},"promType":"CounterValue"},
    {"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo","result":"UpTime",
     "promDesc":{"fqName":"zavrik_up","help":"up","fixedLabels":{"kind":"b"}},"promType":"GaugeValue"}])");
  ModeOutput run = Collect({"-nolua"});
  EXPECT_EQ(run.status, 2);
  const std::string head =
      "services loaded\ncollecting metrics via http\nAn error has occurred while serving metrics:\n\n";
  ASSERT_THAT(run.out, testing::StartsWith(head));
  const std::string reason = run.out.substr(head.size());
  EXPECT_THAT(reason, testing::HasSubstr("zavrik_up"));
  // The one-line reason, the body's line end and one more.
  EXPECT_EQ(reason.find('\n'), reason.size() - 2) << reason;
  EXPECT_THAT(reason, testing::EndsWith("\n\n"));
}

}  // namespace
}  // namespace exporter
