// The debug views of the exporter binary: /metrics?debug=true and
// /probe?target=NAME&debug=true against the simulated router show, per
// definition in file order, where its result came from, the requests made
// and what came of it, then the exposition; the scrape deadline cuts the
// pass as it cuts a scrape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/child_process.h"
#include "net/http_client.h"
#include "router-sim/router_sim.h"

namespace e2e {
namespace {

using ::testing::AllOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kMetrics[] = R"([
  {"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo","result":"UpTime",
   "promDesc":{"fqName":"zx_uptime","help":"h","varLabels":["gateway"]},"promType":"GaugeValue"},
  {"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo","result":"NoSuchResult",
   "promDesc":{"fqName":"zx_missing","help":"h"},"promType":"GaugeValue"},
  {"service":"urn:dslforum-org:service:WANCommonInterfaceConfig:1","action":"GetTotalPacketsSent",
   "result":"TotalPacketsSent","promDesc":{"fqName":"zx_packets_total","help":"h"},"promType":"CounterValue"}])";
constexpr char kLuaMetrics[] = R"({"labelRenames":[],"metrics":[
  {"path":"data.lua","params":"page=energy","resultPath":"data.cumulative","resultKey":"watt",
   "promDesc":{"fqName":"zx_watt","help":"h"},"promType":"GaugeValue"}]})";

router_sim::Options Account() {
  router_sim::Options o;
  o.username = "admin";
  o.password = "s3cret";
  return o;
}

class DebugViewTest : public ::testing::Test {
 protected:
  DebugViewTest() : sim_(Account()) {}

  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    WriteFile(dir_.path() / "metrics.json", kMetrics);
    WriteFile(dir_.path() / "metrics-lua.json", kLuaMetrics);
    WriteFile(dir_.path() / "targets.json", R"({"targets": {"attic": {"gatewayUrl": ")" + sim_.BaseURL() +
                                                R"(", "nolua": true, "username": "admin", "passwordEnv": "PW"}}})");
    port_ = FreePort();
    exporter_ = std::make_unique<ChildProcess>(
        ZX_EXPORTER_PATH,
        std::vector<std::string>{"-gateway-url=" + sim_.BaseURL(), "-gateway-luaurl=" + sim_.LuaURL(),
                                 "-username=admin", "-password=s3cret", "-targets-file=targets.json",
                                 "-listen-address=127.0.0.1:" + std::to_string(port_)},
        dir_.path(), std::vector<std::string>{"PW=s3cret"});
    ASSERT_TRUE(WaitForPort(port_, std::chrono::seconds(10))) << exporter_->Stderr();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The main router's descriptions and the target's.
    const auto loaded = [&] {
      const std::string out = exporter_->Stdout();
      return out.starts_with("services loaded\n") || out.find("\nservices loaded\n") != std::string::npos;
    };
    while (!(loaded() && exporter_->Stdout().find("target attic: services loaded") != std::string::npos) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  net::Response Get(const std::string& path, std::vector<net::Header> headers = {}) {
    auto r = net::HttpClient().Do(
        net::Request{"GET", "http://127.0.0.1:" + std::to_string(port_) + path, std::move(headers), {}});
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : net::Response{};
  }

  router_sim::RouterSim sim_;
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> exporter_;
};

TEST_F(DebugViewTest, ShowsEachDefinitionsSourceRequestsAndOutcomeThenTheExposition) {
  const net::Response first = Get("/metrics?debug=true", {{"X-Prometheus-Scrape-Timeout-Seconds", "10"}});
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.Get("Content-Type"), "text/plain; charset=utf-8");
  const std::string& view = first.body;
  EXPECT_THAT(view, StartsWith("debug view of one collection pass of /metrics\ndeadline: 9.500 s after the request\n"
                               "total time: "));
  // File order; the first call answers the digest challenge in two steps;
  // a definition that shares the call's result takes it from the cache
  // (0 s old, or 1 s when a new second began in between, as on a slow or
  // emulated machine).
  EXPECT_THAT(view, ContainsRegex(
                        "\\[1\\] zx_uptime: urn:dslforum-org:service:DeviceInfo:1 GetInfo -> UpTime\n"
                        "      request: POST /upnp/control/deviceinfo -> 401, a digest challenge, [0-9.]+ ms, [0-9]+ bytes\n"
                        "      request: POST /upnp/control/deviceinfo with a digest response -> 200, [0-9.]+ ms, [0-9]+ bytes\n"
                        "    result urn:dslforum-org:service:DeviceInfo:1\\|GetInfo: loaded from the router \\([0-9.]+ ms\\)\n"
                        "    gave 1 sample\n"
                        "\\[2\\] zx_missing: [^\n]*\n"
                        "    result [^\n]*: from the cache, [01] s old\n"
                        "    line: urn:dslforum-org:service:DeviceInfo:1.GetInfo has no result NoSuchResult\n"
                        "    gave 0 samples\n"
                        "\\[3\\] zx_packets_total: "));
  // The web interface: the login's two requests, then the page.
  EXPECT_THAT(view, ContainsRegex("\\[4\\] zx_watt: data.lua\\?page=energy data.cumulative -> watt\n"
                                  "(      request: GET /login_sid.lua -> 200[^\n]*\n){2}"
                                  "      request: POST /data.lua -> 200[^\n]*\n"
                                  "    result data.lua_page=energy: loaded from the router"));
  EXPECT_THAT(view, ContainsRegex("router requests: [0-9]+\n\nthe exposition it would have answered:\n# HELP "));
  EXPECT_THAT(view, AllOf(HasSubstr("\nzx_uptime{gateway=\"127.0.0.1\"} "), HasSubstr("\nzx_watt "),
                          HasSubstr("\nzavrik_exporter_collectErrors ")));

  // A second pass reads the cache and asks the router nothing.
  const std::string second = Get("/metrics?debug=1").body;
  EXPECT_THAT(second, HasSubstr("deadline: none (the request gave no X-Prometheus-Scrape-Timeout-Seconds)\n"));
  EXPECT_THAT(second, ContainsRegex("\\[1\\] zx_uptime: [^\n]*\n    result [^\n]*: from the cache, [0-9]+ s old\n"));
  EXPECT_THAT(second, HasSubstr("router requests: 0\n"));

  // Without the parameter, or with false, the exposition as always; a
  // wrong value is refused.
  for (const char* path : {"/metrics", "/metrics?debug=false", "/metrics?debug=0"}) {
    const net::Response plain = Get(path);
    EXPECT_EQ(plain.status, 200) << path;
    EXPECT_THAT(plain.body, AllOf(StartsWith("# HELP "), Not(HasSubstr("debug view")))) << path;
  }
  for (const char* path : {"/metrics?debug=yes", "/metrics?debug=true&debug=true", "/probe?target=attic&debug=x"}) {
    const net::Response bad = Get(path);
    EXPECT_EQ(bad.status, 400) << path;
    EXPECT_EQ(bad.body, "the debug parameter is given once, as true or false\n") << path;
  }
}

TEST_F(DebugViewTest, ProbeViewAndTheDeadlineCut) {
  const std::string probe = Get("/probe?target=attic&debug=true").body;
  EXPECT_THAT(probe, StartsWith("debug view of one collection pass of /probe?target=attic\n"));
  EXPECT_THAT(probe, HasSubstr("[1] zx_uptime: "));
  EXPECT_THAT(probe, Not(HasSubstr("zx_watt")));  // the target has no Lua
  EXPECT_THAT(probe, HasSubstr("\nzavrik_exporter_collectErrors 1\n"));

  // A router that stops answering: the pass waits until its deadline, and
  // what follows is not sent.
  sim_.SetFault("/upnp/control/wancommonifconfig1", {.kind = router_sim::FaultKind::kHang});
  const std::string cut = Get("/metrics?debug=true", {{"X-Prometheus-Scrape-Timeout-Seconds", "1"}}).body;
  sim_.ClearFaults();
  EXPECT_THAT(cut, HasSubstr("deadline: 0.900 s after the request\n"));
  EXPECT_THAT(cut, ContainsRegex("\\[3\\] zx_packets_total: [^\n]*\n"
                                 "      request: POST /upnp/control/wancommonifconfig1[^\n]* -> no answer \\([^\n]+\\)[^\n]*\n"
                                 "    result [^\n]*: failed, asked the router \\([0-9.]+ ms\\)\n"
                                 "    line: [^\n]+\n"
                                 "    gave 0 samples\n"
                                 "\\[4\\] zx_watt: [^\n]*\n"
                                 "    result data.lua_page=energy: (from the cache|not sent)"));

  // A failure is remembered for a few seconds: the next pass is told so,
  // with its age, and does not ask.
  sim_.SetFault("/upnp/control/wancommonifconfig1", {.kind = router_sim::FaultKind::kServerErrorHtml});
  const std::string failed = Get("/metrics?debug=true").body;
  const std::string remembered = Get("/metrics?debug=true").body;
  sim_.ClearFaults();
  EXPECT_THAT(failed, ContainsRegex("\\[3\\] zx_packets_total: [^\n]*\n      request: POST /upnp/control/wancommonifconfig1[^\n]* -> 500"));
  EXPECT_THAT(remembered, ContainsRegex("\\[3\\] zx_packets_total: [^\n]*\n"
                                        "    result [^\n]*: failed: a failure from [0-9] s ago, remembered or shared "
                                        "from another pass: the router not asked again\n"
                                        "    line: "));
}

}  // namespace
}  // namespace e2e
