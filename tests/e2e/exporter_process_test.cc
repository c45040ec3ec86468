// The exporter binary's serving ends: registration, the one-shot scrape,
// serving "/metrics" and the fatal server error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <regex>

#include "e2e/child_process.h"
#include "net/raw_http.h"
#include "router-sim/router_sim.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_http::RawConnection;

constexpr char kUptime[] = R"([{"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo",
  "result":"UpTime","promDesc":{"fqName":"zavrik_uptime_seconds","help":"up","varLabels":["gateway"]},
  "promType":"CounterValue"}])";
// A valid file with no definitions: a run without --nolua still shows
// zavrik_exporter_luaCollectErrors, which the tests expect to stay at 0.
constexpr char kNoLuaMetrics[] = R"({"labelRenames":[],"metrics":[]})";

// Run passes no user or password, so the simulator must answer without a digest challenge.
router_sim::Options NoAuth() {
  router_sim::Options o;
  o.digest_auth = false;
  return o;
}

// Each test gets a fresh simulator and directory. SetUp writes both definition files before any
// exporter starts, and a test that needs other definitions overwrites metrics.json before it calls
// Run. Faults set on sim_ last until the test ends, so they are set before Run to act on the first
// load.
class ExporterProcessTest : public ::testing::Test {
 protected:
  ExporterProcessTest() : sim_(NoAuth()) {}
  void SetUp() override {
    WriteFile(dir_.path() / "metrics.json", kUptime);
    WriteFile(dir_.path() / "metrics-lua.json", kNoLuaMetrics);
    ASSERT_TRUE(sim_.Start());
  }

  // The exporter against the simulated router on loopback.
  std::unique_ptr<ChildProcess> Run(std::vector<std::string> args, void (*in_child)() = nullptr) {
    // The URLs are read when Run is called, so a run started after sim_.Stop() is still pointed at
    // the port that has just been closed.
    args.push_back("--gateway-url=" + sim_.BaseURL());
    args.push_back("--gateway-luaurl=" + sim_.LuaURL());
    // in_child is a plain function pointer, so a lambda given for it cannot capture. The tests use
    // it to set the descriptor limits under which the exporter starts.
    return std::make_unique<ChildProcess>(ZX_EXPORTER_PATH, std::move(args), dir_.path(), std::vector<std::string>{},
                                          in_child);
  }
  // The background loader then waits, silent, for the whole test.
  void RouterHangs() { sim_.SetFault(router_sim::kIgdDescPath, {.kind = router_sim::FaultKind::kHang}); }

  router_sim::RouterSim sim_;
  TempDir dir_;
};

TEST_F(ExporterProcessTest, BindFailureIsOneTimeStampedLineAndStatus1) {
  // Hold a loopback port so the exporter cannot bind it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = LoopbackAddress(0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // On Linux a listening socket keeps its port even from a bind that uses SO_REUSEADDR, so the
  // exporter's own bind has to fail.
  ASSERT_EQ(::listen(fd, 1), 0);
  // The socket was bound to port 0, which lets the kernel pick a free one. getsockname puts the
  // chosen port into addr, in network byte order, hence ntohs below.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  // The output is compared whole below, so a "services loaded" line or a loading error from the
  // background loader would break the match.
  RouterHangs();
  auto p = Run({"--listen-address=" + address, "--nolua"});
  EXPECT_EQ(p->Wait(std::chrono::seconds(10)), 1);
  ::close(fd);
  // The address is announced before the bind is tried, so this line is there even though the
  // exporter never gets the port.
  EXPECT_EQ(p->Stdout(), "metrics available at http://" + address + "/metrics\n");
  // regex_match must cover all of stderr, so a second line fails the test. The case is ignored
  // because the system's text for this error may begin with a capital.
  const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d listen tcp )" + address + R"(: [^\n]*address already in use[^\n]*\n)",
                        std::regex::icase);
  EXPECT_TRUE(std::regex_match(p->Stderr(), line)) << p->Stderr();
}

// 65536 is the first number past the valid ports, and its address has no host, so both forms of
// address are covered.
TEST_F(ExporterProcessTest, PortAbove65535IsAListenFailure) {
  RouterHangs();
  for (const std::string address : {"127.0.0.1:99999", ":65536"}) {
    auto p = Run({"--listen-address=" + address, "--nolua"});
    EXPECT_EQ(p->Wait(std::chrono::seconds(10)), 1) << address;
    EXPECT_EQ(p->Stdout(), "metrics available at http://" + address + "/metrics\n");
    const std::string port = address.substr(address.rfind(':') + 1);
    // For ":65536" the text after the time is "listen tcp :65536: address :65536: port 65536 above
    // 65535". The inner parentheses make a std::string first; without them two string literals
    // would be added, which does not compile.
    const std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + ("listen tcp " + address + ": address " + address +
                                                                   ": port " + port + " above 65535\n"));
    EXPECT_TRUE(std::regex_match(p->Stderr(), line)) << p->Stderr();
  }
}

// Started under a soft descriptor limit of 100 and a hard one of 160, the
// exporter raises the soft limit to 160 and holds up to 96 connections (the
// rest of the descriptors are kept for the router, files and its own), so
// the 97th takes the place of the one that waited the longest.
TEST_F(ExporterProcessTest, RaisesTheDescriptorLimitAndMakesRoomBeyondItsShare) {
  // Scrapes are still answered with 200 while the descriptions are missing, only without router
  // metrics, so the hanging router does not hold up the connections counted here.
  RouterHangs();
  const int port = FreePort();
  auto p = Run({"--listen-address=127.0.0.1:" + std::to_string(port), "--nolua"}, [] {
    const rlimit low{.rlim_cur = 100, .rlim_max = 160};
    ::setrlimit(RLIMIT_NOFILE, &low);
  });
  ASSERT_TRUE(WaitForPort(port, std::chrono::seconds(10))) << p->Stderr();
  // The two columns are the soft and the hard limit. The soft one started at 100, so 160 in both
  // shows that it was raised.
  EXPECT_THAT(ReadFile("/proc/" + std::to_string(p->pid()) + "/limits"),
              ::testing::ContainsRegex("Max open files +160 +160 "));

  constexpr std::size_t kHeld = 96;
  const std::string scrape = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  auto open = [port] {
    auto c = std::make_unique<RawConnection>(port);
    // Without a receive limit, a connection that is neither answered nor closed would block the
    // test forever. With it, recv returns -1 after 30 s.
    const timeval limit{.tv_sec = 30, .tv_usec = 0};
    ::setsockopt(c->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return c;
  };
  std::vector<std::unique_ptr<RawConnection>> held;
  // Each is answered once; a connection that probed the port a moment ago
  // may still hold a place, so one refused early is tried again.
  for (int attempt = 0; held.size() < kHeld && attempt < 300; ++attempt) {
    auto c = open();
    // An answered connection goes into held and stays open; a refused one is closed at the end of
    // this pass. The sleeps add up to at most 300 times 20 ms, or 6 s.
    if (c->Exchange(scrape).status == 200) {
      held.push_back(std::move(c));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_EQ(held.size(), kHeld);
  // held is in order of age. The first extra connection must push out held[0], the second held[1],
  // the third held[2]. New ones go to the back, so the index keeps pointing at the oldest one
  // still open.
  for (int i = 0; i < 3; ++i) {
    auto extra = open();
    ASSERT_TRUE(extra->connected());
    EXPECT_EQ(extra->Exchange(scrape).status, 200) << "connection " << kHeld + 1 + i;
    char byte;
    // 0 means that the exporter closed the connection. One that stayed open would run into the
    // receive limit and give -1.
    EXPECT_EQ(::recv(held[i]->fd(), &byte, 1, 0), 0) << "the longest waiting connection " << i << " stayed";
    held.push_back(std::move(extra));
  }
  EXPECT_EQ(held.back()->Exchange(scrape).status, 200);
  // Wait gives the exit status once the process has ended; -1 after no wait at all means that it
  // is still running.
  EXPECT_EQ(p->Wait(std::chrono::milliseconds(0)), -1) << "the exporter ended: " << p->Stderr();
}

// Connections that send nothing, from a process of their own, more than
// the exporter has places for (768 at a descriptor limit of 1024, 8192 at
// the default): each scrape on a new connection is answered all the same.
TEST_F(ExporterProcessTest, IdleClientsDoNotLockScrapersOut) {
  RouterHangs();
  // Each count is above the places the exporter has under that limit: 1100 against 768, and 10000
  // against 8192. A null limit leaves the exporter with the limits it inherits.
  const struct {
    int idle;
    void (*limit)();
  } cases[] = {
      {1100, [] {
         const rlimit low{.rlim_cur = 1024, .rlim_max = 1024};
         ::setrlimit(RLIMIT_NOFILE, &low);
       }},
      {10000, nullptr},
  };
  for (const auto& c : cases) {
    const int port = FreePort();
    auto p = Run({"--listen-address=127.0.0.1:" + std::to_string(port), "--nolua"}, c.limit);
    ASSERT_TRUE(WaitForPort(port, std::chrono::seconds(10))) << p->Stderr();
    // The child writes one byte when all its connections stand. If it fails, it exits without
    // writing, and the read then gives 0 bytes instead of 1. That end of file arrives only because
    // the parent closes its own write end; otherwise the poll would run its full 60 s.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Built before the fork, so that the child has only system calls left to make.
    const sockaddr_in addr = LoopbackAddress(port);
    const pid_t idle = ::fork();
    if (idle == 0) {
      // Only async-signal-safe calls here: the test process has threads.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The child needs one descriptor per connection, so it raises its soft limit to the hard
      // one. If that is still too low, socket fails and the child exits with 1, which the parent
      // reports as connections that could not be made.
      rlimit most{};
      ::getrlimit(RLIMIT_NOFILE, &most);
      most.rlim_cur = most.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &most);
      for (int i = 0; i < c.idle; ++i) {
        // The descriptor is dropped on purpose: the connection stays open until the process ends.
        // _exit is used because exit would run the handlers and flush the buffers copied from the
        // test process.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(1);
      }
      (void)!::write(ready[1], "x", 1);
      ::sleep(60);  // held until killed, or for a bounded time
      ::_exit(0);
    }
    ASSERT_GT(idle, 0);
    ::close(ready[1]);
    pollfd wait{.fd = ready[0], .events = POLLIN, .revents = 0};
    char byte = 0;
    const bool connected = ::poll(&wait, 1, 60'000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    EXPECT_TRUE(connected) << c.idle << " idle connections could not be made";
    // Each pass closes its connection at the end, so all five scrapes arrive as newcomers while
    // the idle ones still hold their places.
    for (int i = 0; i < 5; ++i) {
      RawConnection scraper(port);
      const timeval limit{.tv_sec = 30, .tv_usec = 0};
      ::setsockopt(scraper.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      EXPECT_EQ(scraper.Exchange("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n").status, 200)
          << "scrape " << i << " with " << c.idle << " idle connections";
    }
    ::kill(idle, SIGKILL);
    ::waitpid(idle, nullptr, 0);
    EXPECT_EQ(p->Wait(std::chrono::milliseconds(0)), -1) << "the exporter ended: " << p->Stderr();
  }
}

TEST_F(ExporterProcessTest, RejectedRegistrationIsStatus2AndNothingListens) {
  const struct {
    const char* what;
    // The last two cases both reuse a name but must be told apart: one collides with a metric of
    // the exporter itself, the other with a definition in the same file that has a different help
    // text.
    std::string definitions;
    std::string message_part;
  } cases[] = {
      {"invalid name",
       R"([{"service":"s","action":"a","result":"r","promDesc":{"fqName":"bad-name","help":"h"},"promType":"GaugeValue"}])",
       "\"bad-name\" is not a valid metric name"},
      {"named like a self-metric",
       R"([{"service":"s","action":"a","result":"r","promDesc":{"fqName":"zavrik_exporter_collectErrors",
          "help":"Number of collection errors."},"promType":"CounterValue"}])",
       "duplicate metrics collector registration attempted"},
      {"same name, other help",
       R"([{"service":"s","action":"a","result":"r","promDesc":{"fqName":"m","help":"one"},"promType":"GaugeValue"},
          {"service":"s","action":"b","result":"r","promDesc":{"fqName":"m","help":"two"},"promType":"GaugeValue"}])",
       "inconsistent label names or help strings"},
  };
  RouterHangs();
  for (const auto& c : cases) {
    WriteFile(dir_.path() / "metrics.json", c.definitions);
    auto p = Run({"--listen-address=127.0.0.1:" + std::to_string(FreePort())});
    EXPECT_EQ(p->Wait(std::chrono::seconds(10)), 2) << c.what;
    // The address line is printed even when the bind fails, so an empty stdout shows that the
    // exporter stopped before it came to listening.
    EXPECT_EQ(p->Stdout(), "") << c.what;
    const std::string err = p->Stderr();
    EXPECT_THAT(err, HasSubstr(c.message_part)) << c.what;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
  }
}

TEST_F(ExporterProcessTest, OneShotCollectionPrintsOneScrape) {
  for (bool lua : {false, true}) {
    std::vector<std::string> args = {"--collect"};
    if (!lua) args.push_back("--nolua");
    auto p = Run(args);
    ASSERT_EQ(p->Wait(std::chrono::seconds(10)), 0);
    const std::string out = p->Stdout();
    // The descriptions load before the one scrape.
    ASSERT_THAT(out, ::testing::StartsWith("services loaded\ncollecting metrics via http\n# HELP "));
    EXPECT_THAT(out, HasSubstr("\nzavrik_uptime_seconds{gateway=\"127.0.0.1\"} "));
    EXPECT_THAT(out, ::testing::EndsWith("\n\n"));
    EXPECT_THAT(out, HasSubstr("\nzavrik_exporter_collectErrors 0\n"));
    // The scrape sees itself: it is in flight while the metrics are gathered, and is added to the
    // total only after it is answered, hence 1 here and 0 below.
    EXPECT_THAT(out, HasSubstr("\npromhttp_metric_handler_requests_in_flight 1\n"));
    EXPECT_THAT(out, HasSubstr("\npromhttp_metric_handler_requests_total{code=\"200\"} 0\n"));
    EXPECT_THAT(out, HasSubstr("\nprocess_resident_memory_bytes "));
    // These metrics and the build information belong to the serving mode; the test of the served
    // formats expects them there.
    EXPECT_THAT(out, Not(HasSubstr("zavrik_exporter_results_")));
    EXPECT_THAT(out, Not(HasSubstr("zavrik_exporter_build_info")));
    if (lua) {
      EXPECT_THAT(out, HasSubstr("\nzavrik_exporter_luaCollectErrors 0\n"));
    } else {
      EXPECT_THAT(out, Not(HasSubstr("luaCollectErrors")));
    }
  }
}

// A router that cannot be read ends a one-shot collection with the loading
// error and status 2: no retry, no wait.
TEST_F(ExporterProcessTest, OneShotCollectionEndsWhenTheDescriptionsDoNotLoad) {
  // The load reads igddesc.xml first and tr64desc.xml second. This fault lets the first through,
  // so the error names the second; with the simulator stopped, the error names the first.
  sim_.SetFault(router_sim::kTr64DescPath, {.kind = router_sim::FaultKind::kReset});
  auto reset = Run({"--collect", "--nolua"});
  EXPECT_EQ(reset->Wait(std::chrono::seconds(10)), 2);
  EXPECT_EQ(reset->Stdout(), "");
  EXPECT_THAT(reset->Stderr(), ::testing::MatchesRegex("error loading services: Get \"http://127.0.0.1:[0-9]+/tr64desc.xml\": [^\n]+\n"));

  sim_.Stop();  // nothing listens on its port now
  auto unreachable = Run({"--collect", "--nolua"});
  EXPECT_EQ(unreachable->Wait(std::chrono::seconds(10)), 2);
  EXPECT_THAT(unreachable->Stderr(), ::testing::MatchesRegex("error loading services: Get \"http://127.0.0.1:[0-9]+/igddesc.xml\": [^\n]+\n"));
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The journal levels, as systemd starts the program: JOURNAL_STREAM names
// the stream it connected (here the output file, found by a shell just
// before it runs the program); elsewhere the bytes carry no level.
TEST_F(ExporterProcessTest, LevelsOnlyOnTheStreamJournalStreamNames) {
  const struct {
    const char* stream;  // which descriptor JOURNAL_STREAM names
    std::string out, err;
  } cases[] = {
      {"1", "<4>-gateway-url: the user information in the URL is ignored; give the user with -username and the "
            "password with -password-file (or -password)\n<3>error reading metric file: ",
       ""},
      {"2", "-gateway-url: the user information in the URL is ignored; give the user with -username and the "
            "password with -password-file (or -password)\nerror reading metric file: ",
       "<3>flag provided but not defined: -x\n<3>Usage of "},
  };
  for (const auto& c : cases) {
    // $$ stays the shell's own process id inside $(...), so stat looks at the shell's descriptor
    // and not at its own stdout, which is a pipe there. -L follows the link to the file, and %d:%i
    // gives device and inode, the form JOURNAL_STREAM has.
    const std::string script = std::string("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/") + c.stream +
                               ") exec \"$0\" \"$@\"";
    // With -c, the argument after the script becomes $0 and the rest become $@, so exec runs the
    // exporter with the remaining flags. It keeps the descriptors, so the identity found by stat
    // still holds. The run ends with status 2 because none.json does not exist.
    ChildProcess p("/bin/sh", {"-c", script, ZX_EXPORTER_PATH, "-nolua", "-metrics-file=none.json",
                                        "-gateway-url=http://u:p@127.0.0.1:1"},
                   dir_.path());
    EXPECT_EQ(p.Wait(std::chrono::seconds(10)), 2);
    EXPECT_THAT(p.Stdout(), ::testing::StartsWith(c.out)) << c.stream;
    if (c.err.empty()) continue;
    ChildProcess bad("/bin/sh", {"-c", script, ZX_EXPORTER_PATH, "-x"}, dir_.path());
    EXPECT_EQ(bad.Wait(std::chrono::seconds(10)), 2);
    EXPECT_THAT(bad.Stderr(), ::testing::StartsWith(c.err));
    // The usage text indents its flags, so a flag line without a level would show up as a newline
    // followed directly by "  -"; with one it begins "<3>  -".
    EXPECT_THAT(bad.Stderr(), Not(HasSubstr("\n  -")));  // every line has its level
  }
}

TEST_F(ExporterProcessTest, VersionPrintsNameVersionRevisionAndCompiler) {
  auto p = Run({"-version"});
  ASSERT_EQ(p->Wait(std::chrono::seconds(10)), 0);
  const std::string version = Trimmed(ReadFile(ZX_BUILD_VERSION_FILE));
  ASSERT_FALSE(version.empty());
  const std::regex text("zavrik_exporter, version ([^ ]+) \\(revision: ([0-9a-f]{40}|unknown)\\)\n  compiler: (gcc|clang) [^\n]+\n");
  std::smatch m;
  // The match results point into this string, so it has to be a named variable that outlives them.
  const std::string out = p->Stdout();
  ASSERT_TRUE(std::regex_match(out, m, text)) << out;
  EXPECT_EQ(m[1], version);
  EXPECT_EQ(p->Stderr(), "");
}

// Returns an empty string for data that is damaged, cut short or too large for the buffer, so a
// substring check on the result fails instead of reading half a body.
std::string Gunzip(const std::string& data) {
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer instead of
  // its own.
  inflateInit2(&z, 15 + 16);
  // inflate is called once, so the whole output must fit: 5000 compressed bytes get room for
  // 101024. Anything longer does not reach Z_STREAM_END and comes back empty.
  std::string out(data.size() * 20 + 1024, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(rc == Z_STREAM_END ? z.total_out : 0);
  inflateEnd(&z);
  return out;
}

TEST_F(ExporterProcessTest, ServesMetricsInBothFormatsAndGzip) {
  // The descriptions arrive late, after the first scrape.
  sim_.SetFault(router_sim::kIgdDescPath, {.latency = std::chrono::milliseconds(1500), .times = 1});
  const int port = FreePort();
  auto p = Run({"--listen-address=127.0.0.1:" + std::to_string(port)});
  ASSERT_TRUE(WaitForPort(port, std::chrono::seconds(10))) << p->Stderr();
  // All scrapes share this one connection and run one after the other, so the request counter seen
  // by each is known exactly.
  RawConnection c(port);

  auto text = c.Exchange("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(text.status, 200);
  EXPECT_EQ(RawConnection::Header(text.head, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  for (const char* line : {"zavrik_exporter_collectErrors 0", "zavrik_exporter_luaCollectErrors 0",
                           "zavrik_exporter_results_cached{Cache=\"LUA\"} 0",
                           "zavrik_exporter_results_cached{Cache=\"UPNP\"} 0",
                           "zavrik_exporter_results_loaded{Cache=\"LUA\"} 0",
                           "zavrik_exporter_results_loaded{Cache=\"UPNP\"} 0",
                           "promhttp_metric_handler_requests_total{code=\"200\"} 0",
                           "promhttp_metric_handler_requests_total{code=\"503\"} 0",
                           "promhttp_metric_handler_requests_in_flight 1"}) {
    EXPECT_THAT(text.body, HasSubstr(std::string("\n") + line + "\n")) << line;
  }
  EXPECT_THAT(text.body, HasSubstr("\n# TYPE process_cpu_seconds_total counter\n"));
  // The build this is, as -version prints it.
  const std::string version = Trimmed(ReadFile(ZX_BUILD_VERSION_FILE));
  // The dots and plus signs of the version are escaped to match literally: 1.2+x becomes 1\.2\+x.
  const std::regex info("\n# TYPE zavrik_exporter_build_info gauge\nzavrik_exporter_build_info\\{compiler=\"[^\"]+\","
                        "revision=\"([0-9a-f]{40}|unknown)\",version=\"" + std::regex_replace(version, std::regex(R"([.+])"), R"(\$&)") +
                        "\"\\} 1\n");
  EXPECT_TRUE(std::regex_search(text.body, info)) << version << "\n" << text.body;
  // Before the router's descriptions are loaded there are no router metrics.
  EXPECT_THAT(text.body, Not(HasSubstr("zavrik_uptime_seconds")));

  auto zipped = c.Exchange("GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, deflate\r\n\r\n");
  ASSERT_EQ(zipped.status, 200);
  EXPECT_EQ(RawConnection::Header(zipped.head, "Content-Encoding"), "gzip");
  // 1 is the plain text scrape before; this one is not yet counted in its own answer.
  EXPECT_THAT(Gunzip(zipped.body), HasSubstr("\npromhttp_metric_handler_requests_total{code=\"200\"} 1\n"));

  // Both formats are offered, protobuf at 0.7 and text at 0.3, so the higher weight has to win.
  auto proto = c.Exchange(
      "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: application/vnd.google.protobuf;"
      "proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3\r\n\r\n");
  ASSERT_EQ(proto.status, 200);
  EXPECT_EQ(RawConnection::Header(proto.head, "Content-Type"),
            "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited");
  // The body is binary, but protobuf stores strings as plain bytes, so a metric name can be
  // searched for directly.
  EXPECT_THAT(proto.body, HasSubstr("zavrik_exporter_results_cached"));

  auto missing = c.Exchange("GET /metrics/ HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");

  // If the descriptions never load, the loop gives up after 20 s and the comparison below fails
  // showing the actual output.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (p->Stdout().find("services loaded") == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(p->Stdout(), "metrics available at http://127.0.0.1:" + std::to_string(port) + "/metrics\nservices loaded\n");
  auto loaded = c.Exchange("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_EQ(loaded.status, 200);
  EXPECT_THAT(loaded.body, HasSubstr("\nzavrik_uptime_seconds{gateway=\"127.0.0.1\"} "));
}

}  // namespace
}  // namespace e2e
