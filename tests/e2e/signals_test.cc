// SIGTERM and SIGINT through the real binary: serve mode stops accepting,
// lets the answer in flight finish and ends with status 0; a one-shot or
// diagnostic run cut short exits at once with 128 + the signal (an exit, not
// a death by the signal, which systemd would count as clean), and a SIGHUP
// does not end it; the same when the exporter is PID 1, where a signal
// without a handler is ignored. (SIGHUP in serve mode: reload_test.cc.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "e2e/child_process.h"
#include "net/raw_http.h"
#include "router-sim/router_sim.h"

namespace e2e {
namespace {

using testing_http::RawConnection;

constexpr char kUptime[] = R"([{"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo",
  "result":"UpTime","promDesc":{"fqName":"zavrik_uptime_seconds","help":"up"},"promType":"CounterValue"}])";

class SignalsTest : public ::testing::Test {
 protected:
  SignalsTest() : sim_(NoAuth()) {}
  void SetUp() override {
    WriteFile(dir_.path() / "metrics.json", kUptime);
    WriteFile(dir_.path() / "luaTest.json", R"([{"path": "data.lua", "params": "page=overview"}])");
    ASSERT_TRUE(sim_.Start());
  }

  static router_sim::Options NoAuth() {
    router_sim::Options o;
    o.digest_auth = false;
    return o;
  }

  // The exporter against the simulated router, run through prefix (a
  // command that runs the rest of its arguments) when given.
  std::unique_ptr<ChildProcess> Run(std::vector<std::string> args, std::vector<std::string> prefix = {}) {
    args.insert(args.end(), {"-nolua", "-gateway-url=" + sim_.BaseURL(), "-gateway-luaurl=" + sim_.LuaURL()});
    std::string program = ZX_EXPORTER_PATH;
    if (!prefix.empty()) {
      args.insert(args.begin(), program);
      args.insert(args.begin(), prefix.begin() + 1, prefix.end());
      program = prefix.front();
    }
    return std::make_unique<ChildProcess>(program, std::move(args), dir_.path());
  }

  // Serve mode on a free port, its descriptions loaded; then every answer
  // of the router takes 1.5 s, so that a scrape is in flight for that long.
  std::unique_ptr<ChildProcess> ServeSlowly(int port, std::vector<std::string> prefix = {}) {
    auto p = Run({"-listen-address=127.0.0.1:" + std::to_string(port)}, std::move(prefix));
    EXPECT_TRUE(WaitForPort(port, std::chrono::seconds(10)));
    for (int i = 0; i < 500 && p->Stdout().find("services loaded\n") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_THAT(p->Stdout(), ::testing::HasSubstr("services loaded\n"));
    sim_.SetFault("*", {.kind = router_sim::FaultKind::kNone, .latency = std::chrono::milliseconds(1500)});
    return p;
  }

  // True once the router was asked something (by method, when given)
  // since its requests were last cleared (or false after a generous time).
  // The exporter handles signals from its start, before it asks the router
  // anything.
  bool RouterAsked(std::string_view method = {}) {
    for (int i = 0; i < 3000; ++i) {
      for (const router_sim::LoggedRequest& r : sim_.Requests()) {
        if (method.empty() || r.method == method) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Signals the serving process (pid) while a scrape waits on the router:
  // the scrape is answered, later connections are refused, the status is 0.
  void StopWhileScraping(ChildProcess& p, pid_t pid, int port, int signal) {
    sim_.ClearRequests();
    auto scrape = std::async(std::launch::async, [port] {
      RawConnection c(port);
      return c.Exchange("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    });
    // The scrape's call (a POST) is at the router.
    EXPECT_TRUE(RouterAsked("POST"));
    ASSERT_EQ(::kill(pid, signal), 0);
    testing_http::RawAnswer answer = scrape.get();
    EXPECT_EQ(answer.status, 200) << answer.head;
    EXPECT_THAT(answer.body, ::testing::HasSubstr("zavrik_uptime_seconds "));
    EXPECT_EQ(p.Wait(std::chrono::seconds(10)), 0) << p.Stderr();
    EXPECT_FALSE(p.Killed());
    EXPECT_FALSE(RawConnection(port).connected());
  }

  router_sim::RouterSim sim_;
  TempDir dir_;
};

TEST_F(SignalsTest, ServeModeFinishesTheAnswerInFlightAndEndsWithStatus0) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    sim_.ClearFaults();
    const int port = FreePort();
    auto p = ServeSlowly(port);
    StopWhileScraping(*p, p->pid(), port, signal);
    EXPECT_EQ(p->Stderr(), "");
  }
}

TEST_F(SignalsTest, RunCutShortExitsAsInterrupted) {
  // Every request waits for ever: each mode is stuck in its first one.
  sim_.SetFault("*", {.kind = router_sim::FaultKind::kHang});
  for (const char* mode : {"-collect", "-test", "-testLua"}) {
    for (int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(mode) + " " + std::to_string(signal));
      sim_.ClearRequests();
      auto p = Run({mode});
      ASSERT_TRUE(RouterAsked()) << p->Stderr();
      ASSERT_EQ(p->Wait(std::chrono::milliseconds(0)), -1) << p->Stdout();
      // A reload is serve mode's: a hang-up changes nothing here.
      ::kill(p->pid(), SIGHUP);
      ASSERT_EQ(p->Wait(std::chrono::milliseconds(100)), -1) << p->Stdout();
      ::kill(p->pid(), signal);
      EXPECT_EQ(p->Wait(std::chrono::seconds(2)), 128 + signal);
      EXPECT_FALSE(p->Killed());
    }
  }
}

// As PID 1 of a PID namespace of its own (an unprivileged user namespace),
// as in a container: the kernel delivers only signals with a handler.
TEST_F(SignalsTest, AsPid1) {
  const std::vector<std::string> pid1 = {"/usr/bin/unshare", "--user", "--map-root-user", "--pid", "--fork"};
  {
    std::vector<std::string> args(pid1.begin() + 1, pid1.end());
    args.push_back("/bin/true");
    auto probe = std::make_unique<ChildProcess>(pid1.front(), std::move(args), dir_.path());
    if (probe->Wait(std::chrono::seconds(5)) != 0) GTEST_SKIP() << "no PID namespace here: " << probe->Stderr();
  }
  // The exporter is the only child of unshare.
  const auto child_of = [](pid_t parent) {
    pid_t child = 0;
    for (int i = 0; i < 500 && child == 0; ++i) {
      std::ifstream(std::filesystem::path("/proc") / std::to_string(parent) / "task" / std::to_string(parent) /
                    "children") >>
          child;
      if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return child;
  };

  const int port = FreePort();
  auto served = ServeSlowly(port, pid1);
  const pid_t exporter = child_of(served->pid());
  ASSERT_NE(exporter, 0);
  StopWhileScraping(*served, exporter, port, SIGTERM);

  sim_.SetFault("*", {.kind = router_sim::FaultKind::kHang});
  sim_.ClearRequests();
  auto collect = Run({"-collect"}, pid1);
  const pid_t collector = child_of(collect->pid());
  ASSERT_NE(collector, 0);
  // Signalled before it handles signals, PID 1 would ignore the signal.
  ASSERT_TRUE(RouterAsked()) << collect->Stderr();
  ::kill(collector, SIGTERM);
  EXPECT_EQ(collect->Wait(std::chrono::seconds(2)), 128 + SIGTERM);
  EXPECT_FALSE(collect->Killed());
}

}  // namespace
}  // namespace e2e
