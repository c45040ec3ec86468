// /probe?target=NAME against two simulated routers with accounts of their
// own, with start-up building the targets from a targets file: each
// target's samples and counters come from its own router, with its own
// credentials and certificates; a failing target leaves the other and
// /metrics alone; a name the file does not hold contacts nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "exporter/mode_harness.h"
#include "exporter/probe_handler.h"
#include "exporter/probe_targets.h"
#include "exporter/router_loader.h"
#include "exporter/startup.h"
#include "exporter/memory_response_writer.h"
#include "serving/handler.h"
#include "util/thread_start.h"
#include "net/tls_front.h"

namespace exporter {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the exporter's real start-up on a targets file written to a scratch directory, then calls
// the probe and metrics handlers in memory and compares their answers with the requests the
// simulated routers logged. The fixture's serve mode returns at once, which leaves a fully built
// program whose descriptions are not loaded yet. A test therefore loads them itself first, either
// in its own thread through LoadAll or with a RouterLoader over a second set of targets. The
// routers' request logs and faults, the console file and the clock offset are the state that the
// steps of a test share, so the order of clearing, probing and checking matters. The certificate
// test builds its own program, with two TLS fronts before one router.
constexpr char kDeviceInfo[] = "urn:dslforum-org:service:DeviceInfo:1";
constexpr char kMetrics[] = R"([{"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo",
  "result":"UpTime","promDesc":{"fqName":"gateway_uptime_seconds","help":"up","varLabels":["gateway"]},
  "promType":"CounterValue"}])";
// This metric has no labels, so its sample line is the bare name, a space and the value; the tests
// look for the name with that space.
constexpr char kLuaMetrics[] = R"({"labelRenames":[],"metrics":[{"path":"data.lua","params":"page=ecoStat",
  "resultPath":"data.cputemp.series.0","resultKey":"0","promDesc":{"fqName":"gateway_cpu_temperature","help":"t"},
  "promType":"GaugeValue"}]})";

struct Answer {
  int status;
  std::string content_type, content_encoding, body;
};

// The handler runs in the caller's thread and has written the whole response when this returns, so
// a test that wants overlapping probes must call it from several threads. The query is a list of
// pairs and not a map, which lets a case repeat a parameter.
Answer Serve(net::HttpHandler& handler, std::vector<net::QueryParam> query,
             std::map<std::string, std::string> headers = {}) {
  net::ServerRequest request;
  request.method = "GET";
  request.path = "/probe";
  request.query = std::move(query);
  for (const auto& [name, value] : headers) request.header.Set(name, value);
  MemoryResponseWriter w;
  handler.Serve(request, w);
  // A status still at 0 means the handler never set one, which an HTTP server sends as 200.
  return {w.statusCode == 0 ? 200 : w.statusCode, std::string(w.header.Get("Content-Type")),
          std::string(w.header.Get("Content-Encoding")), w.body};
}

// The digest user names (TR-064) and login user names (web interface) that
// reached a router.
std::set<std::string> UsersSeen(const router_sim::RouterSim& sim) {
  // Being a set, it folds repeated requests together: a test compares it with the exact users
  // expected, and one request with another target's account adds an element and fails the
  // comparison.
  std::set<std::string> users;
  for (const auto& r : sim.Requests()) {
    std::string_view auth = r.Header("Authorization");
    if (std::size_t at = auth.find("username=\""); at != std::string_view::npos) {
      // The text username=" is 10 characters long, so the view now starts at the name and ends at
      // the next quote: username="alice" gives "digest alice".
      auth.remove_prefix(at + 10);
      users.insert("digest " + std::string(auth.substr(0, auth.find('"'))));
    }
    // Takes the rest of the query, so user= has to be its last parameter: a query ending in
    // user=bob gives "login bob".
    if (std::size_t at = r.query.find("user="); at != std::string::npos) users.insert("login " + r.query.substr(at + 5));
  }
  return users;
}

// url with user information, which is never sent.
std::string WithUser(std::string url) { return url.insert(url.find("//") + 2, "bob:url-secret@"); }

// Each test gets fresh routers, files and a fresh program. The main router and the target attic
// are two collectors reading the same simulated router with the same account, so any state they
// shared by mistake would show in the counters and caches.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The routers start first because their URLs go into the targets file and the arguments below.
    attic_ = StartRouter("alice", "attic-pw");
    cellar_ = StartRouter("bob", "cellar-pw");
    attic_->OverrideOutput(kDeviceInfo, "GetInfo", "NewUpTime", "1111");
    cellar_->OverrideOutput(kDeviceInfo, "GetInfo", "NewUpTime", "2222");
    Write("metrics.json", kMetrics);
    Write("metrics-lua.json", kLuaMetrics);
    // The file ends in a newline that is not part of the router's password, attic-pw.
    Write("attic.pw", "attic-pw\n");
    // The attic's password comes from a file and the cellar's from the environment, so both ways
    // are used. The password in the cellar's URLs differs from its real one, cellar-pw.
    Write("targets.json", R"({"targets": {
      "attic": {"gatewayUrl": ")" + attic_->BaseURL() + R"(", "gatewayLuaUrl": ")" + attic_->LuaURL() + R"(",
                "username": "alice", "passwordFile": "attic.pw"},
      "cellar": {"gatewayUrl": ")" + WithUser(cellar_->BaseURL()) + R"(", "gatewayLuaUrl": ")" + WithUser(cellar_->LuaURL()) + R"(",
                 "username": "bob", "passwordEnv": "CELLAR_PASSWORD"}}})");

    out_ = std::tmpfile();
    // Both streams of the console are the same file, so Output() finds every line in one place.
    console_ = std::make_unique<Console>(out_, out_);
    program_ = std::make_unique<Program>(*console_);
    // Tests move this clock through clock_offset_ to expire results without sleeping. The clock
    // and the retry interval are set before RunProgram, which builds the collectors from this
    // program.
    program_->clock = [this] { return WallClockSeconds() + clock_offset_.load(); };
    program_->loadRetryInterval = std::chrono::milliseconds(1);
    // The main router is the attic, as /metrics reads it.
    const std::vector<std::string> args = {"zavrik_exporter", "-targets-file", "targets.json",
                                           "-gateway-url", attic_->BaseURL(), "-gateway-luaurl", attic_->LuaURL(),
                                           "-username", "alice", "-password", "attic-pw"};
    // Answers for one variable and no other, so the environment of the machine running the test
    // cannot change the outcome.
    const EnvLookup env = [](const std::string& name) -> std::optional<std::string> {
      if (name == "CELLAR_PASSWORD") return "cellar-pw";
      return std::nullopt;
    };
    ModeRunners modes;
    modes.serve = [](Program&) { return 0; };
    // A failed ASSERT here skips the test body, but TearDown still runs; the routers and out_ that
    // it uses are set by now.
    ASSERT_EQ(RunProgram(*program_, args, env, modes), 0);
    ASSERT_NE(program_->targets, nullptr);
    probe_ = std::make_shared<ProbeHandler>(program_->targets);
    // The registry holds the main collector alone, so Metrics() shows nothing of the targets.
    ASSERT_TRUE(registry_.Register(program_->collector));
    metrics_ = *serving::MetricsHandler::Create(registry_);
  }
  void TearDown() override {
    // Stop() may come a second time here: the failing-target test has already stopped the cellar.
    attic_->Stop();
    cellar_->Stop();
    std::fclose(out_);
  }

  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_.path() + "/" + name) << text; }

  // Find's result is used unchecked, so the name must be one from targets.json, attic or cellar.
  ZavrikCollector& Collector(std::string_view target) {
    return *program_->targets->Find(target)->collector;
  }
  // The descriptions of every router, loaded here instead of in the
  // background.
  void LoadAll() {
    // The main router goes first and the targets follow one after the other, which fixes the order
    // of the console lines. A failed attempt is followed by another within LoadServices, after the
    // program's retry interval.
    program_->collector->LoadServices();
    for (const auto& t : program_->targets->all()) t->collector->LoadServices();
  }

  Answer Probe(std::string_view target, std::map<std::string, std::string> headers = {}) {
    return Serve(*probe_, {{"target", std::string(target)}}, std::move(headers));
  }
  // The path is /probe here too, which does not matter because the handler is called directly and
  // nothing routes the request.
  Answer Metrics() { return Serve(*metrics_, {}); }

  // Everything written to the console so far.
  std::string Output() {
    // The flush brings buffered lines into the file before it is read from its start, so each call
    // returns the whole text again and not just what is new.
    std::fflush(out_);
    std::rewind(out_);
    std::string text;
    char buffer[4096];
    // Reading until nothing is left puts the stream at end of file, where C allows writing to
    // follow reading without a seek; later console lines are therefore appended.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out_)) > 0;) text.append(buffer, n);
    return text;
  }

  // Members are destroyed in reverse order: the handlers and the registry go before program_,
  // program_ before the console it was built on, and the scratch directory last.
  ScratchDir dir_{true};
  std::unique_ptr<router_sim::RouterSim> attic_, cellar_;
  std::FILE* out_ = nullptr;
  std::unique_ptr<Console> console_;
  std::unique_ptr<Program> program_;
  // Atomic because probes on other threads read it through the program's clock while the test may
  // set it.
  std::atomic<std::int64_t> clock_offset_{0};  // added to the routers' clock
  std::shared_ptr<ProbeHandler> probe_;
  metrics::Registry registry_;
  std::shared_ptr<serving::MetricsHandler> metrics_;
};

TEST_F(ProbeTest, EachTargetIsReadFromItsOwnRouterWithItsOwnAccount) {
  LoadAll();
  const Answer attic = Probe("attic");
  EXPECT_EQ(attic.status, 200);
  EXPECT_EQ(attic.content_type, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_THAT(attic.body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} 1111\n"));
  EXPECT_THAT(attic.body, HasSubstr("\ngateway_cpu_temperature "));
  const Answer cellar = Probe("cellar");
  EXPECT_EQ(cellar.status, 200);
  EXPECT_THAT(cellar.body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} 2222\n"));
  EXPECT_THAT(cellar.body, HasSubstr("\ngateway_cpu_temperature "));

  // The router's samples and its counters, named as /metrics names them;
  // nothing of the process or the handler.
  for (const std::string& body : {attic.body, cellar.body}) {
    // After one probe, the UPNP result fetched from the router stands under results_cached and the
    // LUA page under results_loaded. A second probe, answered from the cache, adds its 1 to the
    // other series of each pair, as checked further down.
    EXPECT_THAT(body, AllOf(HasSubstr("\nzavrik_exporter_collectErrors 0\n"),
                            HasSubstr("\nzavrik_exporter_luaCollectErrors 0\n"),
                            HasSubstr("\nzavrik_exporter_results_cached{Cache=\"UPNP\"} 1\n"),
                            HasSubstr("\nzavrik_exporter_results_loaded{Cache=\"UPNP\"} 0\n"),
                            HasSubstr("\nzavrik_exporter_results_loaded{Cache=\"LUA\"} 1\n"),
                            HasSubstr("\nzavrik_exporter_results_cached{Cache=\"LUA\"} 0\n")));
    EXPECT_THAT(body, AllOf(Not(HasSubstr("process_")), Not(HasSubstr("promhttp_")), Not(HasSubstr("build_info"))));
  }
  EXPECT_EQ(UsersSeen(*attic_), (std::set<std::string>{"digest alice", "login alice"}));
  EXPECT_EQ(UsersSeen(*cellar_), (std::set<std::string>{"digest bob", "login bob"}));
  // Both serve the same documents: the program keeps one model of them.
  EXPECT_EQ(Collector("attic").GetRoot(), program_->collector->GetRoot());
  EXPECT_EQ(Collector("cellar").GetRoot(), program_->collector->GetRoot());
  EXPECT_EQ(program_->models->Size(), 1u);
  // The cellar's URLs carry user information: said once at start-up, never sent.
  for (const auto& r : cellar_->Requests()) EXPECT_EQ(r.Header("Authorization").find("Basic"), std::string_view::npos);
  for (const char* key : {"gatewayUrl", "gatewayLuaUrl"}) {
    EXPECT_THAT(Output(), HasSubstr(std::string("target \"cellar\": ") + key +
                                    ": the user information in the URL is ignored; give the user with \"username\" "
                                    "and the password with \"passwordFile\" (or \"passwordEnv\")\n"));
  }

  // Each target counts for itself: the attic's second probe reuses its
  // results, and the cellar's counters and the main router's stay.
  EXPECT_THAT(Probe("attic").body, AllOf(HasSubstr("\nzavrik_exporter_results_loaded{Cache=\"UPNP\"} 1\n"),
                                         HasSubstr("\nzavrik_exporter_results_cached{Cache=\"LUA\"} 1\n")));
  EXPECT_THAT(Probe("cellar").body, HasSubstr("\nzavrik_exporter_results_loaded{Cache=\"UPNP\"} 1\n"));
  // Nothing has called Metrics() in this test, so the main collector has counted and cached
  // nothing, although the attic target has read the very same router.
  EXPECT_EQ(program_->counters.collectUpnpResultsCached->Value(), 0);
  EXPECT_EQ(Collector("attic").upnpCache().size(), 1u);
  EXPECT_EQ(program_->collector->upnpCache().size(), 0u);

  // The formats and compression of /metrics.
  const Answer gzip = Probe("cellar", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(gzip.content_encoding, "gzip");
  // A gzip stream begins with the bytes 1f 8b, so this checks that the body is really compressed
  // and not just labelled so.
  EXPECT_EQ(gzip.body.substr(0, 2), "\x1f\x8b");
  const Answer proto =
      Probe("cellar", {{"Accept", "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                                  "encoding=delimited"}});
  EXPECT_THAT(proto.content_type, HasSubstr("application/vnd.google.protobuf"));
}

TEST_F(ProbeTest, ATargetsLinesNameIt) {
  // The fault lasts for one request: the cellar's first attempt fails and writes a line, and the
  // next, 1 ms later, succeeds. The attic and the main router use the other simulator and are not
  // touched by it.
  cellar_->SetFault(router_sim::kIgdDescPath, {.kind = router_sim::FaultKind::kNotFoundHtml, .times = 1});
  LoadAll();
  const std::string lines = Output();
  EXPECT_THAT(lines, HasSubstr("\ntarget attic: services loaded\n"));
  EXPECT_THAT(lines, HasSubstr("\ntarget cellar: cannot load services: "));
  EXPECT_THAT(lines, HasSubstr("\ntarget cellar: services loaded\n"));
  EXPECT_THAT(lines, HasSubstr("services loaded\ntarget")) << "the main router's line as it was";
}

// Whether every target's descriptions load within limit.
bool AllLoadWithin(const ProbeTargets& targets, std::chrono::seconds limit) {
  // Checked every 10 ms and once more after the limit, so a load that ends during the last sleep
  // still counts. With no targets it holds at once.
  const auto all_loaded = [&] {
    for (const auto& t : targets.all()) {
      if (!t->collector->GetRoot()) return false;
    }
    return true;
  };
  for (const auto end = std::chrono::steady_clock::now() + limit; !all_loaded() && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return all_loaded();
}

// More targets than loaders: every one loads in the background, one whose
// router fails at first after its retry interval.
TEST_F(ProbeTest, TargetsLoadConcurrentlyInTheBackgroundAFailingOneAgain) {
  // Even numbers read the attic and odd ones the cellar, each with that router's account. The
  // fields are given by position and must follow the order of TargetConfig.
  std::vector<TargetConfig> configs;
  for (std::size_t i = 0; i < 2 * kMaxLoaders + 3; ++i) {
    const router_sim::RouterSim& sim = i % 2 == 0 ? *attic_ : *cellar_;
    configs.push_back({std::string("t").append(std::to_string(i)), sim.BaseURL(), "127.0.0.1", "", i % 2 == 0 ? "alice" : "bob",
                       i % 2 == 0 ? "attic-pw" : "cellar-pw", dir_.path() + "/metrics.json", "", "", true});
  }
  program_->loadRetryInterval = std::chrono::milliseconds(20);
  // A second set of targets, apart from program_->targets, whose collectors nothing has loaded
  // before the loader starts.
  auto targets = BuildTargets(configs, *program_);
  ASSERT_TRUE(targets) << targets.error().message;
  // Set before the loader exists, so that the first three description requests to the cellar are
  // certain to fail. Each costs one failure line, whichever of the odd targets made it, hence
  // exactly three lines below.
  cellar_->SetFault(router_sim::kIgdDescPath, {.kind = router_sim::FaultKind::kNotFoundHtml, .times = 3});
  std::vector<std::shared_ptr<ZavrikCollector>> routers;
  for (const auto& t : (*targets)->all()) routers.push_back(t->collector);
  RouterLoader loader(routers, program_->console, program_->refreshPool);

  EXPECT_TRUE(AllLoadWithin(**targets, std::chrono::seconds(30)));
  // Any target's line may come first.
  const std::string lines = "\n" + Output();
  for (std::size_t i = 0; i < configs.size(); ++i) {
    std::string loaded = "\ntarget t";
    loaded.append(std::to_string(i)).append(": services loaded\n");
    EXPECT_THAT(lines, HasSubstr(loaded));
  }
  std::size_t failures = 0;
  for (std::size_t at = 0; (at = lines.find(": cannot load services: ", at)) != std::string::npos; ++at) ++failures;
  EXPECT_EQ(failures, 3u);
  // Loaded at once, the failing router's later: one model for all.
  for (const auto& t : (*targets)->all()) EXPECT_EQ(t->collector->GetRoot(), (*targets)->all()[0]->collector->GetRoot());
  ProbeHandler probe(*targets);
  // t1 is odd and so reads the cellar: sharing one model of the descriptions must not mix up the
  // routers that the values come from.
  const Answer a = Serve(probe, {{"target", "t1"}});
  EXPECT_THAT(a.body, HasSubstr("} 2222\n"));
}

// The system refuses the first two loader threads: one line, and the
// threads start a second later; every target loads.
TEST_F(ProbeTest, RefusedLoaderThreadsAreStartedLater) {
  std::vector<TargetConfig> configs;
  for (int i = 0; i < 3; ++i) {
    configs.push_back({"t" + std::to_string(i), attic_->BaseURL(), "127.0.0.1", "", "alice", "attic-pw",
                       dir_.path() + "/metrics.json", "", "", true});
  }
  auto targets = BuildTargets(configs, *program_);
  ASSERT_TRUE(targets) << targets.error().message;
  std::vector<std::shared_ptr<ZavrikCollector>> routers;
  for (const auto& t : (*targets)->all()) routers.push_back(t->collector);
  // Declared before the loader, whose thread starter refers to it, so it outlives the loader.
  std::atomic<int> calls{0};
  RouterLoader loader(routers, program_->console, program_->refreshPool,
                      [&](std::function<void()> body) -> util::Expected<std::jthread> {
                        if (++calls <= 2) return util::Fail("Resource temporarily unavailable");
                        return util::StartThread(std::move(body));
                      });
  EXPECT_TRUE(AllLoadWithin(**targets, std::chrono::seconds(30)));
  const std::string lines = Output();
  const std::string refused =
      "cannot start a description loader thread: Resource temporarily unavailable (0 running); trying again in 1 s\n";
  ASSERT_THAT(lines, HasSubstr(refused));
  // The first and the last occurrence are at the same place, so the line was written once although
  // two starts were refused.
  EXPECT_EQ(lines.find(refused), lines.rfind(refused)) << "one line for a run of refusals";
}

TEST_F(ProbeTest, UnknownOrMissingTargetIsOneLineAndContactsNothing) {
  LoadAll();
  // Loading the descriptions has already contacted both routers; the logs are emptied so that the
  // final checks see the probes' requests alone.
  attic_->ClearRequests();
  cellar_->ClearRequests();
  // The names are compared exactly, so "Attic" is unknown, and a router's URL is treated as just
  // another unknown name. A newline in the name comes back as the two characters \n, which keeps
  // the answer to one line. A name of 100 characters is cut to 64, with the dots after the closing
  // quote.
  const struct {
    std::vector<net::QueryParam> query;
    std::string line;
  } cases[] = {
      {{}, "the target parameter is missing\n"},
      {{{"module", "attic"}}, "the target parameter is missing\n"},
      {{{"target", "attic"}, {"target", "cellar"}}, "the target parameter is given more than once\n"},
      {{{"target", "Attic"}}, "unknown target \"Attic\": only the targets file's names can be probed\n"},
      {{{"target", attic_->BaseURL()}},
       "unknown target \"" + attic_->BaseURL() + "\": only the targets file's names can be probed\n"},
      {{{"target", "a\nb"}}, "unknown target \"a\\nb\": only the targets file's names can be probed\n"},
      {{{"target", std::string(100, 'x')}},
       "unknown target \"" + std::string(64, 'x') + "\"...: only the targets file's names can be probed\n"},
  };
  for (const auto& c : cases) {
    const Answer a = Serve(*probe_, c.query);
    EXPECT_EQ(a.status, 400) << c.line;
    EXPECT_EQ(a.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(a.body, c.line);
  }
  EXPECT_TRUE(attic_->Requests().empty());
  EXPECT_TRUE(cellar_->Requests().empty());
}

TEST_F(ProbeTest, AFailingTargetLeavesConcurrentProbesOfTheOtherAndMetricsAlone) {
  LoadAll();
  // The cellar stops answering its control URLs: its probe waits (no
  // scrape timeout given) until the router answers again.
  cellar_->SetFault(cellar_->ControlPath(kDeviceInfo), {.kind = router_sim::FaultKind::kHang});
  // Needs a thread of its own because the probe blocks; std::launch::async makes it start now,
  // whereas a deferred call would run only at get().
  std::future<Answer> hung = std::async(std::launch::async, [this] { return Probe("cellar"); });
  // Waits until the control request has reached the cellar. Without this the attic's probes might
  // finish before the cellar's had begun to hang, and nothing would have overlapped.
  while (cellar_->Requests().empty() ||
         cellar_->Requests().back().path != cellar_->ControlPath(kDeviceInfo)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(Probe("attic").body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} 1111\n"));
    EXPECT_THAT(Metrics().body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} 1111\n"));
  }
  // A timeout shows that the cellar's probe is still waiting, so the probes and scrapes above did
  // complete beside it.
  EXPECT_EQ(hung.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  cellar_->ClearFaults();
  EXPECT_THAT(hung.get().body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} 2222\n"));

  // A router that is gone: its probe says so in its counters, the other's
  // does not move.
  cellar_->Stop();
  // Without the jump the cellar's results would still be in the cache and its probe would report
  // no error. The attic's results expire as well, but its router still answers, so its error
  // counters stay at 0.
  clock_offset_ = 3600;  // past every lifetime
  const Answer gone = Probe("cellar");
  // A router that cannot be reached does not change the status: the answer is still 200, without
  // the router's samples and with its error counters raised.
  EXPECT_EQ(gone.status, 200);
  EXPECT_THAT(gone.body, AllOf(Not(HasSubstr("gateway_uptime_seconds")), HasSubstr("\nzavrik_exporter_collectErrors 1\n"),
                               HasSubstr("\nzavrik_exporter_luaCollectErrors 1\n")));
  EXPECT_THAT(Probe("attic").body, HasSubstr("\nzavrik_exporter_collectErrors 0\n"));
}

// Overlapping probes of one target share its loads, as overlapping scrapes
// of /metrics do; probes of the other target run beside them.
TEST_F(ProbeTest, ConcurrentProbesShareTheirTargetsLoads) {
  LoadAll();
  // Drops the requests made while loading, so that the counts below belong to the eight probes,
  // four for each target.
  attic_->ClearRequests();
  cellar_->ClearRequests();
  std::vector<std::future<Answer>> probes;
  for (int i = 0; i < 8; ++i) {
    probes.push_back(std::async(std::launch::async, [this, i] { return Probe(i % 2 == 0 ? "attic" : "cellar"); }));
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_THAT(probes[i].get().body,
                HasSubstr(i % 2 == 0 ? "} 1111\n" : "} 2222\n"));
  }
  for (const auto* sim : {attic_.get(), cellar_.get()}) {
    int calls = 0, pages = 0;
    for (const auto& r : sim->Requests()) {
      // With digest authentication a call may be sent first without credentials, be challenged and
      // then be repeated; counting requests that carry Authorization counts such a call once.
      calls += r.Header("SOAPAction").ends_with("#GetInfo") && !r.Header("Authorization").empty();
      pages += r.path == router_sim::kDataPath;
    }
    // One call and one page for four probes: the later ones either joined the load in flight or
    // found its result in the cache.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pages, 1);
  }
}

// Each target verifies its router's https certificate against its own
// caFile, or against -gateway-ca-file when it names none; the targets'
// clients share one connection pool without lending each other a
// connection verified against other certificates.
TEST(ProbeTargetCertificates, EachTargetTrustsItsOwnCaFile) {
  // One router stands behind both TLS fronts, so the fronts differ in their certificates and ports
  // alone. Digest authentication is off because the targets here name no account.
  router_sim::Options o;
  o.digest_auth = false;
  router_sim::RouterSim sim(o);
  ASSERT_TRUE(sim.Start());
  // Both certificates carry the same names and address, so a check of the host cannot tell them
  // apart; whether a load succeeds depends on which one the target trusts.
  const testing_tls::Pem first = testing_tls::MakeCert({.common_name = "zavrik", .sans = "IP:127.0.0.1"});
  const testing_tls::Pem second = testing_tls::MakeCert({.common_name = "zavrik", .sans = "IP:127.0.0.1"});
  testing_tls::TlsFront first_front(sim.Port(), first), second_front(sim.Port(), second);
  ScratchDir dir(true);
  std::ofstream("metrics.json") << kMetrics;
  std::ofstream("first.pem") << first.cert;
  std::ofstream("second.pem") << second.cert;
  // Leaves the caFile key out when the name is empty, since that absence is what makes the target
  // fall back to -gateway-ca-file.
  const auto target = [](std::string url, std::string caFile) {
    return R"({"gatewayUrl": ")" + url + R"(", "nolua": true)" +
           (caFile.empty() ? "" : R"(, "caFile": ")" + caFile + "\"") + "}";
  };
  // The flag names first.pem, so "own" (second front, second.pem) and "default" (first front,
  // first.pem) match. "wrong" trusts second.pem at the first front and "untrusted" falls back to
  // first.pem at the second, so both must fail.
  std::ofstream("targets.json") << R"({"targets": {"own": )" + target(second_front.BaseURL(), "second.pem") +
                                       R"(, "default": )" + target(first_front.BaseURL(), "") +
                                       R"(, "wrong": )" + target(first_front.BaseURL(), "second.pem") +
                                       R"(, "untrusted": )" + target(second_front.BaseURL(), "") + "}}";

  std::FILE* out = std::tmpfile();
  Console console(out, out);
  Program program(console);
  ModeRunners modes;
  modes.serve = [](Program&) { return 0; };
  ASSERT_EQ(RunProgram(program,
                       std::vector<std::string>{"zavrik_exporter", "-nolua", "-targets-file", "targets.json",
                                                "-gateway-url", first_front.BaseURL(), "-gateway-ca-file", "first.pem"},
                       [](const std::string&) { return std::nullopt; }, modes),
            0);
  ASSERT_NE(program.targets, nullptr);
  // Twice: the second round meets connections the first left in the pool.
  for (int round = 0; round < 2; ++round) {
    // The trusted targets come first, so verified connections to both fronts have been made before
    // the other two try the same addresses. If one of those connections were lent to them, their
    // load would succeed and the test would fail.
    for (const auto& [name, trusted] :
         {std::pair{"own", true}, {"default", true}, {"wrong", false}, {"untrusted", false}}) {
      util::Status loaded = program.targets->Find(name)->collector->LoadServicesOnce();
      EXPECT_EQ(loaded.has_value(), trusted) << name << " " << round;
      // The error is read only when there is one; an unexpected success has already been reported
      // by the line above.
      if (!trusted && !loaded) {
        EXPECT_THAT(loaded.error().message, HasSubstr("certificate verification failed")) << name;
      }
    }
  }
  EXPECT_TRUE(program.collector->LoadServicesOnce());
  std::fclose(out);

  // A caFile that cannot be read is the target's error.
  std::ofstream("targets.json") << R"({"targets": {"own": )" + target(second_front.BaseURL(), "missing.pem") + "}}";
  std::FILE* err = std::tmpfile();
  Console errors(err, err);
  Program failing(errors);
  // Start-up ends with 2 before any mode serves, and the message names the targets file and the
  // target. The text after the last colon is the reason for the failed read and is left unchecked.
  EXPECT_EQ(RunProgram(failing, std::vector<std::string>{"zavrik_exporter", "-nolua", "-targets-file", "targets.json"},
                       [](const std::string&) { return std::nullopt; }, modes),
            2);
  EXPECT_THAT(ReadBack(err), HasSubstr("error in targets file targets.json: target \"own\": error reading gateway CA file: "));
}

}  // namespace
}  // namespace exporter
