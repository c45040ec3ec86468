// The exporter binary with a targets file against two simulated routers:
// /probe?target=NAME over HTTP, the descriptions loaded in the background
// for every target, the 400 answer, and /metrics as it always was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/child_process.h"
#include "net/bcrypt_hash.h"
#include "net/raw_http.h"
#include "router-sim/router_sim.h"
#include "util/base64.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_http::RawConnection;

// One exporter process is given a targets file naming two simulated routers, and its HTTP answers
// show which router a probe reached. SetUp starts the routers before writing the file, because
// their URLs go into it. Run then starts the exporter and waits for its port, and must come before
// Get or Loaded. Descriptions load in the background, so tests call Loaded first for a target
// whose samples they need, and use Get where the first answer counts.
constexpr char kDeviceInfo[] = "urn:dslforum-org:service:DeviceInfo:1";
constexpr char kUptime[] = R"([{"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo",
  "result":"UpTime","promDesc":{"fqName":"gateway_uptime_seconds","help":"up","varLabels":["gateway"]},
  "promType":"CounterValue"}])";

router_sim::Options Account(std::string user, std::string password) {
  router_sim::Options o;
  o.username = std::move(user);
  o.password = std::move(password);
  return o;
}

class ProbeProcessTest : public ::testing::Test {
 protected:
  ProbeProcessTest() : attic_(Account("alice", "attic-pw")), cellar_(Account("bob", "cellar-pw")) {}
  void SetUp() override {
    ASSERT_TRUE(attic_.Start());
    ASSERT_TRUE(cellar_.Start());
    attic_.OverrideOutput(kDeviceInfo, "GetInfo", "NewUpTime", "1111");
    cellar_.OverrideOutput(kDeviceInfo, "GetInfo", "NewUpTime", "2222");
    WriteFile(dir_.path() / "metrics.json", kUptime);
    // One password file ends in a newline and the other does not; both targets must load all the
    // same.
    WriteFile(dir_.path() / "attic.pw", "attic-pw\n");
    WriteFile(dir_.path() / "cellar.pw", "cellar-pw");
    WriteFile(dir_.path() / "targets.json", R"({"targets": {
      "attic": {"gatewayUrl": ")" + attic_.BaseURL() + R"(", "username": "alice", "passwordFile": "attic.pw",
                "nolua": true},
      "site-b/cellar": {"gatewayUrl": ")" + cellar_.BaseURL() + R"(", "username": "bob",
                        "passwordFile": "cellar.pw", "nolua": true}}})");
  }

  // The exporter, its main router the attic.
  void Run(std::vector<std::string> extra = {"-targets-file", "targets.json"}) {
    // The port is chosen per run and kept in port_ for Get.
    port_ = FreePort();
    std::vector<std::string> args = {"-nolua", "-listen-address=127.0.0.1:" + std::to_string(port_),
                                     "-gateway-url=" + attic_.BaseURL(), "-username=alice", "-password=attic-pw"};
    args.insert(args.end(), extra.begin(), extra.end());
    exporter_ = std::make_unique<ChildProcess>(ZX_EXPORTER_PATH, args, dir_.path());
    // ASSERT_TRUE leaves the function with a plain return, so Run has to be void and hands over
    // the child through exporter_.
    ASSERT_TRUE(WaitForPort(port_, std::chrono::seconds(10))) << exporter_->Stderr();
  }

  testing_http::RawAnswer Get(const std::string& target) {
    RawConnection c(port_);
    // extra_headers_ is either empty or complete lines ending in "\r\n", because the "\r\n" after
    // it must form the blank line that ends the request.
    return c.Exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra_headers_ + "\r\n");
  }

  // The answer once the target's descriptions have loaded.
  testing_http::RawAnswer Loaded(const std::string& target) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    testing_http::RawAnswer a;
    do {
      a = Get(target);
      // The opening brace matters: it matches a sample, not the HELP or TYPE line of the metric.
      // After 30 seconds without one, the last answer is returned and the caller's own checks fail
      // on it.
      if (a.body.find("gateway_uptime_seconds{") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return a;
  }

  router_sim::RouterSim attic_, cellar_;
  TempDir dir_;
  int port_ = 0;
  std::string extra_headers_;  // sent with every Get
  // Declared last and so destroyed first, while the routers and the directory still exist.
  std::unique_ptr<ChildProcess> exporter_;
};

TEST_F(ProbeProcessTest, ProbesEachTargetAndAnswersUnknownOnesWith400) {
  Run();
  const auto attic = Loaded("/probe?target=attic");
  EXPECT_EQ(attic.status, 200);
  EXPECT_THAT(attic.body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} 1111\n"));
  // The slash in the target's name is sent as %2F and must be decoded before the lookup.
  const auto cellar = Loaded("/probe?target=site-b%2Fcellar");
  EXPECT_EQ(cellar.status, 200);
  EXPECT_THAT(cellar.body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} 2222\n"));
  EXPECT_THAT(cellar.body, HasSubstr("\nzavrik_exporter_collectErrors 0\n"));
  EXPECT_THAT(cellar.body, Not(HasSubstr("process_")));

  // Both targets have loaded by now, so after clearing the logs a recorded request could only stem
  // from the refused probes below.
  attic_.ClearRequests();
  cellar_.ClearRequests();
  // The cases are an empty name, no parameter, the parameter given twice, and a URL in place of a
  // name, which must not make the exporter contact that address.
  for (const char* target : {"/probe?target=" , "/probe", "/probe?target=attic&target=attic",
                             "/probe?target=http%3A%2F%2F127.0.0.1%3A1"}) {
    const auto a = Get(target);
    EXPECT_EQ(a.status, 400) << target;
    EXPECT_EQ(std::count(a.body.begin(), a.body.end(), '\n'), 1) << target;
  }
  EXPECT_TRUE(attic_.Requests().empty());
  EXPECT_TRUE(cellar_.Requests().empty());

  // /metrics as before: the main router, the counters, the process.
  const auto metrics = Loaded("/metrics");
  EXPECT_THAT(metrics.body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} 1111\n"));
  EXPECT_THAT(metrics.body, HasSubstr("\nprocess_start_time_seconds "));
  EXPECT_THAT(metrics.body, HasSubstr("\npromhttp_metric_handler_requests_total{code=\"200\"} "));
  EXPECT_THAT(exporter_->Stdout(), HasSubstr("target attic: services loaded\n"));
  EXPECT_THAT(exporter_->Stdout(), HasSubstr("target site-b/cellar: services loaded\n"));
}

TEST_F(ProbeProcessTest, WithoutATargetsFileThereIsNoProbe) {
  // The empty list replaces the default argument, which would have passed -targets-file.
  Run({});
  EXPECT_EQ(Get("/probe?target=attic").status, 404);
  EXPECT_EQ(Loaded("/metrics").status, 200);
}

// /probe sits behind the basic authentication of the listener, as /metrics
// does: without the credentials a probe reaches no router.
TEST_F(ProbeProcessTest, ProbesNeedTheCredentialsThatMetricsNeeds) {
  WriteFile(dir_.path() / "web.yml",
            "basic_auth_users:\n  prometheus: " + testing_auth::BcryptHash("scrape-secret") + "\n");
  Run({"-targets-file", "targets.json", "-web-config-file", "web.yml"});
  const std::string allowed = "Authorization: Basic " + util::Base64Encode("prometheus:scrape-secret") + "\r\n";
  extra_headers_ = allowed;
  // The target must be loaded before the counting starts, so that the probes compared below run
  // under the same conditions.
  EXPECT_THAT(Loaded("/probe?target=attic").body, HasSubstr("} 1111\n"));
  // Reuses of cached results, counted by every probe that runs.
  const auto reuses = [&] {
    const std::string body = Get("/probe?target=attic").body;
    const std::string_view line = "zavrik_exporter_results_loaded{Cache=\"UPNP\"} ";
    const std::size_t at = body.find(line);
    // atoi stops at the line end after the number. A missing line gives -1, which the check on
    // before turns into a failure.
    return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + line.size());
  };
  const int before = reuses();
  EXPECT_GE(before, 0);

  // No header at all, then a known user with a wrong password.
  for (const std::string& header : {std::string(), "Authorization: Basic " + util::Base64Encode("prometheus:x") + "\r\n"}) {
    extra_headers_ = header;
    // The unknown name must give 401 and not 400, which shows that credentials are checked before
    // the target is looked up.
    for (const char* target : {"/probe?target=attic", "/probe?target=nosuch", "/metrics"}) {
      EXPECT_EQ(Get(target).status, 401) << target << " " << header;
    }
  }
  extra_headers_ = allowed;
  // The closing call to reuses is itself a probe and adds one: from 4 the counter must go to 5. A
  // refused probe that had still run a pass would push it higher.
  EXPECT_EQ(reuses(), before + 1) << "a refused probe ran no collection pass";
}

}  // namespace
}  // namespace e2e
