// A real Prometheus server scraping the exporter binary, which runs the
// shipped definition files against the simulated router, once with the
// text format and once negotiating the protocol-buffer format; and
// promtool's check of a scrape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/child_process.h"
#include "e2e/prometheus_server.h"
#include "e2e/recording_relay.h"
#include "net/raw_http.h"
#include "router-sim/router_sim.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kPromtool[] = "/usr/bin/promtool";

// The same name and password go on the exporter's command line in SetUp; the two must agree for
// the router's values to arrive.
router_sim::Options Account() {
  router_sim::Options o;
  o.username = "admin";
  o.password = "s3cret";
  return o;
}

// SetUp brings up the simulated router and the exporter only. Each test starts Prometheus itself,
// since the port to scrape belongs to a relay that the test creates.
class PrometheusTest : public ::testing::Test {
 protected:
  PrometheusTest() : sim_(Account()) {}
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a part
    // that did not start.
    ASSERT_TRUE(std::filesystem::exists(kPrometheus)) << "install Debian's prometheus (scripts/install-deps.sh)";
    ASSERT_TRUE(sim_.Start());
    // The command line below names no definition files, so they are copied into the directory the
    // exporter is started with.
    for (const char* file : {"metrics.json", "metrics-lua.json"}) {
      WriteFile(dir_.path() / file, ReadFile(std::filesystem::path(ZX_SOURCE_DIR) / file));
    }
    exporter_port_ = FreePort();
    exporter_ = std::make_unique<ChildProcess>(
        ZX_EXPORTER_PATH,
        std::vector<std::string>{"--listen-address=127.0.0.1:" + std::to_string(exporter_port_),
                                 "--gateway-url=" + sim_.BaseURL(), "--gateway-luaurl=" + sim_.LuaURL(),
                                 "--username=admin", "--password=s3cret"},
        dir_.path());
    ASSERT_TRUE(WaitForPort(exporter_port_, std::chrono::seconds(10))) << exporter_->Stderr();
  }

  // Must run before Query, which dereferences prometheus_. The flag turns on Prometheus's
  // native-histograms feature, which makes it ask for the protocol-buffer format first.
  void StartPrometheus(int target_port, bool native_histograms) {
    prometheus_ = std::make_unique<PrometheusServer>(dir_.path(), PrometheusServer::Job("zavrik", target_port),
                                                     native_histograms);
  }

  std::string Query(const std::string& promql) { return prometheus_->Query(promql); }

  // Waits until Prometheus has scraped the exporter at least twice, the
  // second time with the router's values.
  bool WaitForScrapes() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      // A scrape can count only the answers finished before it: the first one stores 0, so a
      // stored 1 shows that a second scrape has happened.
      const std::string answered = Query("promhttp_metric_handler_requests_total{code=\"200\"}");
      // The emptiness check must come before std::stod, which throws on an empty string.
      if (Query("up") == "1" && !answered.empty() && std::stod(answered) >= 1 &&
          !Query("gateway_uptime_seconds").empty()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  void ExpectSelfMetrics() {
    EXPECT_EQ(Query("up"), "1");
    // Query gives an empty string for a missing series, so each of these must be exported with an
    // explicit 0; absence fails too.
    for (const char* zero : {"zavrik_exporter_collectErrors", "zavrik_exporter_luaCollectErrors",
                             "promhttp_metric_handler_requests_total{code=\"500\"}",
                             "promhttp_metric_handler_requests_total{code=\"503\"}"}) {
      EXPECT_EQ(Query(zero), "0") << zero;
    }
    // Fetches from the router: both caches loaded something.
    for (const char* fetched : {"zavrik_exporter_results_cached{Cache=\"UPNP\"} > 0",
                                "zavrik_exporter_results_loaded{Cache=\"LUA\"} > 0"}) {
      // A PromQL comparison drops the series that do not satisfy it, so a counter still at 0 gives
      // an empty result.
      EXPECT_NE(Query(fetched), "") << fetched;
    }
    // The one request in flight is the scrape that reads the gauge.
    EXPECT_EQ(Query("promhttp_metric_handler_requests_in_flight"), "1");
    // The start time differs on each run; counting the series that pass the filter gives a fixed
    // value to compare.
    EXPECT_EQ(Query("count(process_start_time_seconds > 0)"), "1");
    // The six counters, the build information and the two reload gauges.
    EXPECT_EQ(Query("count({__name__=~\"zavrik_exporter_.*\"})"), "9");
    EXPECT_EQ(Query("zavrik_exporter_build_info"), "1");
    EXPECT_EQ(Query("zavrik_exporter_config_last_reload_successful"), "1");
    EXPECT_EQ(Query("count(zavrik_exporter_config_last_reload_success_timestamp_seconds > 1.7e9)"), "1");
  }

  // A few of the simulated router's values, TR-064 and Lua.
  void ExpectRouterValues() {
    // In bytes: 31250000 * 8 = 250000000 bits per second. The labels here and below must select
    // exactly one series, or Query returns an empty string.
    EXPECT_EQ(Query("gateway_dsl_sync_rate_bytes_per_second{direction=\"down\",gateway=\"127.0.0.1\"}"), "31250000");
    EXPECT_EQ(Query("gateway_wlan_channel{radio=\"2\",ssid=\"ZavrikNet\"}"), "44");
    EXPECT_EQ(Query("gateway_device_info{softwareversion=\"164.08.02\"}"), "1");
    EXPECT_EQ(Query("gateway_wan_connection_up"), "1");
    EXPECT_EQ(Query("gateway_energy_usage_ratio{name=\"DSL\"}"), "0.6");  // from the web interface
  }

  // Members are destroyed in reverse order: Prometheus, the exporter, the directory both were
  // started in, and the simulated router last.
  router_sim::RouterSim sim_;
  TempDir dir_;
  int exporter_port_ = 0;
  std::unique_ptr<ChildProcess> exporter_;
  std::unique_ptr<PrometheusServer> prometheus_;
};

TEST_F(PrometheusTest, ScrapesTheTextFormat) {
  // Prometheus is pointed at the relay, not at the exporter, so that the headers of both sides can
  // be checked afterwards.
  RecordingRelay relay(exporter_port_);
  StartPrometheus(relay.port(), false);
  ASSERT_TRUE(WaitForScrapes()) << prometheus_->Stderr();
  ExpectSelfMetrics();
  ExpectRouterValues();
  // Matches only where protobuf is the first type in the Accept header.
  EXPECT_THAT(relay.Requests(), Not(HasSubstr("Accept: application/vnd.google.protobuf")));
  EXPECT_THAT(relay.Answers(), HasSubstr("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
}

TEST_F(PrometheusTest, ScrapesTheProtobufFormat) {
  RecordingRelay relay(exporter_port_);
  StartPrometheus(relay.port(), true);
  ASSERT_TRUE(WaitForScrapes()) << prometheus_->Stderr();
  ExpectSelfMetrics();
  ExpectRouterValues();
  EXPECT_THAT(relay.Requests(), HasSubstr("Accept: application/vnd.google.protobuf;"));
  EXPECT_THAT(relay.Answers(), HasSubstr("Content-Type: application/vnd.google.protobuf; "
                                         "proto=io.prometheus.client.MetricFamily; encoding=delimited\r\n"));
  // No recorded answer fell back to text, not even the first.
  EXPECT_THAT(relay.Answers(), Not(HasSubstr("Content-Type: text/plain")));
}

TEST_F(PrometheusTest, PromtoolFindsNoFormatErrors) {
  // Talks to the exporter directly; prometheus_ stays null in this test, so Query must not be
  // used.
  testing_http::RawConnection c(exporter_port_);
  auto scrape = c.Exchange("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(scrape.status, 200);
  WriteFile(dir_.path() / "scrape.txt", scrape.body);
  // The shell supplies the redirections: promtool reads the scrape from standard input, and 2>&1
  // puts its messages into Stdout(), which the checks below read.
  ChildProcess promtool("/bin/sh", {"-c", std::string(kPromtool) + " check metrics < scrape.txt 2>&1"}, dir_.path());
  // 0: clean, 3: lint remarks only (the counters' names), 1: a format error.
  const int status = promtool.Wait(std::chrono::seconds(30));
  EXPECT_TRUE(status == 0 || status == 3) << status << ": " << promtool.Stdout();
  // Metric names may hold "error" (gateway_dsl_errors_total); a format
  // error is reported as "error while linting: ...".
  EXPECT_THAT(promtool.Stdout(), Not(HasSubstr("error while linting")));
}

}  // namespace
}  // namespace e2e
