// A real Prometheus server probing two simulated routers through one
// exporter, with the shipped probe job (contrib/prometheus/zavrik-probe.yml)
// pointed at the test's exporter and targets: each router's samples arrive
// under its own instance label. The shipped alert rules, evaluated by that
// server, name a router that is not there and a name the targets file
// lacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/child_process.h"
#include "e2e/prometheus_server.h"
#include "router-sim/router_sim.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

constexpr char kDeviceInfo[] = "urn:dslforum-org:service:DeviceInfo:1";

router_sim::Options Account(std::string user, std::string password) {
  router_sim::Options o;
  o.username = std::move(user);
  o.password = std::move(password);
  return o;
}

// text with every from replaced by to; fails the test when from is absent,
// so a change of the shipped file shows here.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "the probe job no longer holds: " << from;
  for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

class ProbePrometheusTest : public ::testing::Test {
 protected:
  ProbePrometheusTest() : attic_(Account("alice", "attic-pw")), cellar_(Account("bob", "cellar-pw")) {}

  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kPrometheus)) << "install Debian's prometheus (scripts/install-deps.sh)";
    ASSERT_TRUE(attic_.Start());
    ASSERT_TRUE(cellar_.Start());
    attic_.OverrideOutput(kDeviceInfo, "GetInfo", "NewUpTime", "1111");
    cellar_.OverrideOutput(kDeviceInfo, "GetInfo", "NewUpTime", "2222");
    for (const char* file : {"metrics.json", "metrics-lua.json"}) {
      WriteFile(dir_.path() / file, ReadFile(std::filesystem::path(ZX_SOURCE_DIR) / file));
    }
    WriteFile(dir_.path() / "attic.pw", "attic-pw\n");
    WriteFile(dir_.path() / "cellar.pw", "cellar-pw\n");
    WriteFile(dir_.path() / "targets.json", R"({"targets": {
      "repeater-attic": {"gatewayUrl": ")" + attic_.BaseURL() + R"(", "gatewayLuaUrl": ")" + attic_.LuaURL() +
                                                R"(", "username": "alice", "passwordFile": "attic.pw"},
      "office/router": {"gatewayUrl": ")" + cellar_.BaseURL() + R"(", "username": "bob",
                        "passwordFile": "cellar.pw", "nolua": true},
      "repeater-gone": {"gatewayUrl": "http://127.0.0.1:1", "nolua": true}}})");
    WriteFile(dir_.path() / "zavrik-exporter.rules.yml",
              ReadFile(std::filesystem::path(ZX_SOURCE_DIR) / "contrib/prometheus/zavrik-exporter.rules.yml"));

    // The main router is one that is not there: /metrics has no router
    // samples, so every router sample Prometheus stores came from a probe.
    const int exporter_port = FreePort();
    exporter_ = std::make_unique<ChildProcess>(
        ZX_EXPORTER_PATH,
        std::vector<std::string>{"-listen-address=127.0.0.1:" + std::to_string(exporter_port),
                                 "-gateway-url=http://127.0.0.1:1", "-nolua", "-targets-file=targets.json"},
        dir_.path());
    ASSERT_TRUE(WaitForPort(exporter_port, std::chrono::seconds(10))) << exporter_->Stderr();

    // The shipped job, scraping each second.
    std::string config = ReadFile(std::filesystem::path(ZX_SOURCE_DIR) / "contrib/prometheus/zavrik-probe.yml");
    const std::size_t jobs = config.find("scrape_configs:\n");
    ASSERT_NE(jobs, std::string::npos);
    config = config.substr(jobs + std::string_view("scrape_configs:\n").size());
    config = ReplaceAll(config, "scrape_interval: 60s", "scrape_interval: 1s");
    config = ReplaceAll(config, "scrape_timeout: 30s", "scrape_timeout: 1s");
    config = ReplaceAll(config, R"(["repeater-attic", "repeater-garden", "office/router"])",
                        R"(["repeater-attic", "office/router", "repeater-gone", "not-in-file"])");
    config = ReplaceAll(config, "replacement: 127.0.0.1:9042",
                        "replacement: 127.0.0.1:" + std::to_string(exporter_port));
    prometheus_ = std::make_unique<PrometheusServer>(dir_.path(), config, false,
                                                     std::vector<std::string>{"zavrik-exporter.rules.yml"});
  }

  std::string Query(const std::string& promql) const { return prometheus_->Query(promql); }

  router_sim::RouterSim attic_, cellar_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> exporter_;
  std::unique_ptr<PrometheusServer> prometheus_;
};

TEST_F(ProbePrometheusTest, EachTargetsSamplesArriveUnderItsOwnInstance) {
  const std::string attic = R"(instance="repeater-attic",job="zavrik-probe")";
  const std::string office = R"(instance="office/router",job="zavrik-probe")";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end &&
         (Query("gateway_uptime_seconds{" + attic + "}").empty() ||
          Query("gateway_uptime_seconds{" + office + "}").empty())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(Query("gateway_uptime_seconds{" + attic + "}"), "1111") << prometheus_->Stderr();
  EXPECT_EQ(Query("gateway_uptime_seconds{" + office + "}"), "2222");
  EXPECT_EQ(Query("count(up{job=\"zavrik-probe\",instance=~\"repeater-attic|office/router\"} == 1)"), "2");
  // Each target's counters under its instance; the web interface only
  // where the file reads it.
  EXPECT_EQ(Query("zavrik_exporter_collectErrors{" + attic + "}"), "0");
  EXPECT_EQ(Query("zavrik_exporter_collectErrors{" + office + "}"), "0");
  EXPECT_NE(Query("gateway_energy_usage_ratio{name=\"DSL\"," + attic + "}"), "");
  EXPECT_EQ(Query("count(zavrik_exporter_luaCollectErrors)"), "1");
  // Nothing of one router under the other's name, and nothing but the two.
  EXPECT_EQ(Query("count(count by (instance) ({__name__=~\"gateway_.+\"}))"), "2");
  EXPECT_THAT(exporter_->Stdout(), HasSubstr("target office/router: services loaded\n"));
}

// The rules' alerts for probed routers (pending: the test ends long before
// their "for"), each under its target's name: the refused name's probe
// fails, the router that is not there answers no samples; the two routers
// that answer have neither.
TEST_F(ProbePrometheusTest, ShippedAlertsNameTheFailingTargets) {
  const std::string probe_failed = R"(ALERTS{alertname="ZavrikProbeFailed",instance="not-in-file",job="zavrik-probe"})";
  const std::string unreachable =
      R"(ALERTS{alertname="ZavrikRouterUnreachable",instance="repeater-gone",job="zavrik-probe"})";
  const std::string all = R"(count(ALERTS{alertname=~"ZavrikProbeFailed|ZavrikRouterUnreachable"}))";
  // Until both routers' samples are in, their own ZavrikRouterUnreachable
  // may be pending too.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end &&
         (Query(probe_failed).empty() || Query(unreachable).empty() || Query(all) != "2")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(Query(probe_failed), "1") << prometheus_->Stderr();
  EXPECT_EQ(Query(unreachable), "1");
  EXPECT_EQ(Query(all), "2");
  EXPECT_EQ(Query(R"(up{instance="not-in-file"})"), "0");
  EXPECT_THAT(exporter_->Stdout(), HasSubstr("target repeater-gone: cannot load services: "));
}

}  // namespace
}  // namespace e2e
