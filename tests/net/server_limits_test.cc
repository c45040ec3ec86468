// What one client can cost the server: idle and slow connections beyond
// the threaded ones hold no thread and do not stop other scrapes, slow
// scrapes overlap, at the limit the longest waiting connection makes room,
// waiting for a request is bounded in time, request heads and bodies are
// bounded. Each runs with the default share of threaded
// connections and with none (every connection in epoll).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http_server.h"
#include "net/raw_http.h"

namespace net {
namespace {

using testing_http::RawConnection;

// A connection that gives up reading after a generous time, so a test that
// finds a fault fails instead of hanging.
std::unique_ptr<RawConnection> Connect(int port) {
  auto c = std::make_unique<RawConnection>(port);
  const timeval limit{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(c->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return c;
}

int Threads() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class Hello final : public HttpHandler {
 public:
  void Serve(const ServerRequest&, ResponseWriter& response) override { (void)response.Write("hello"); }
};

// Holds every request until `expected` are inside at once (or a generous
// time has passed), then answers with how many were inside together.
class Gathering final : public HttpHandler {
 public:
  explicit Gathering(int expected) : expected_(expected) {}
  void Serve(const ServerRequest&, ResponseWriter& response) override {
    std::unique_lock lock(mu_);
    ++inside_;
    most_ = std::max(most_, inside_);
    all_in_.notify_all();
    all_in_.wait_for(lock, std::chrono::seconds(60), [this] { return most_ >= expected_; });
    (void)response.Write(std::to_string(most_));
    --inside_;
  }

 private:
  const int expected_;
  std::mutex mu_;
  std::condition_variable all_in_;
  int inside_ = 0;  // guarded by mu_
  int most_ = 0;    // guarded by mu_
};

std::string Get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// True once the server has closed c: end of stream or a reset, not a
// timeout.
bool Refused(RawConnection& c) {
  char byte;
  const ssize_t n = ::recv(c.fd(), &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// The parameter: how many connections are served by a thread each.
class ServerLimitsTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  static util::Expected<std::unique_ptr<HttpServer>> Start(std::vector<Route> routes,
                                                           HttpServerOptions options = {}) {
    options.threaded_connections = GetParam();
    return HttpServer::Start("127.0.0.1:0", std::move(routes), std::move(options));
  }
};

INSTANTIATE_TEST_SUITE_P(Threaded, ServerLimitsTest, ::testing::Values(kThreadedConnections, 0u),
                         [](const auto& info) { return info.param == 0 ? std::string("AllInEpoll") : "Default"; });

TEST_P(ServerLimitsTest, IdleAndSlowConnectionsHoldNoThreadAndScrapesGoOn) {
  auto server = Start({{"/metrics", std::make_shared<Hello>()}});
  ASSERT_TRUE(server.has_value()) << server.error().message;
  const int port = (*server)->port();
  {
    auto warm = Connect(port);
    ASSERT_EQ(warm->Exchange(Get("/metrics")).status, 200);
  }
  const int threads_before = Threads();

  // Connections that send nothing, half a request head, a head that never
  // ends, or a body that never comes; and some that finished a request and
  // wait, kept alive.
  const std::vector<std::string> openings = {
      "",
      "GET /metr",
      "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(20000, 'a'),
      "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(100, 'b'),
  };
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 400; ++i) {
    held.push_back(Connect(port));
    ASSERT_TRUE(held.back()->connected()) << i;
    const std::string& opening = openings[i % openings.size()];
    ASSERT_EQ(::send(held.back()->fd(), opening.data(), opening.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(opening.size()));
  }
  for (int i = 0; i < 100; ++i) {
    held.push_back(Connect(port));
    ASSERT_EQ(held.back()->Exchange(Get("/metrics")).status, 200) << i;
  }

  // A scrape on a new connection is answered while all of them are held.
  auto scrape = Connect(port);
  auto a = scrape->Exchange(Get("/metrics"));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "hello");
  // Waiting connections beyond the threaded ones hold no thread.
  EXPECT_LT(Threads() - threads_before, static_cast<int>(GetParam()) + 20);
  // And a kept-alive one goes on being served.
  EXPECT_EQ(held.back()->Exchange(Get("/metrics")).status, 200);
}

TEST_P(ServerLimitsTest, ConcurrentSlowScrapesAllRunAtOnce) {
  constexpr int kScrapers = 200;  // more than the threaded connections
  auto server = Start({{"/metrics", std::make_shared<Gathering>(kScrapers)}});
  ASSERT_TRUE(server.has_value()) << server.error().message;
  const int port = (*server)->port();
  std::vector<std::string> bodies(kScrapers);
  std::vector<std::thread> clients;
  for (int i = 0; i < kScrapers; ++i) {
    clients.emplace_back([&bodies, i, port] {
      auto c = Connect(port);
      bodies[i] = c->Exchange(Get("/metrics")).body;
    });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < kScrapers; ++i) EXPECT_EQ(bodies[i], std::to_string(kScrapers)) << i;
}

// Holds every request until released (or a generous time has passed).
class Held final : public HttpHandler {
 public:
  void Serve(const ServerRequest&, ResponseWriter& response) override {
    std::unique_lock lock(mu_);
    ++inside_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
    (void)response.Write("held");
  }
  bool WaitInside(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return inside_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int inside_ = 0;         // guarded by mu_
  bool released_ = false;  // guarded by mu_
};

// True once what the server holds meets done (or false after a generous
// time): the server takes connections in, and notices their ends, in its
// own time.
template <class Done>
bool Until(const HttpServer& server, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done(server.held())) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_P(ServerLimitsTest, AtTheLimitTheLongestWaitingConnectionMakesRoom) {
  HttpServerOptions options;
  options.max_connections = 8;
  // Only making room closes a waiting connection here, however slowly the
  // test runs.
  options.head_timeout = std::chrono::minutes(2);
  auto held_handler = std::make_shared<Held>();
  auto server = Start({{"/metrics", std::make_shared<Hello>()}, {"/held", held_handler}}, std::move(options));
  ASSERT_TRUE(server.has_value()) << server.error().message;
  EXPECT_EQ((*server)->connection_limit(), 8u);
  const int port = (*server)->port();

  // Two inside a request, then six waiting: three kept alive after an
  // answer, three that have sent nothing yet.
  std::vector<std::unique_ptr<RawConnection>> inside, waiting;
  for (int i = 0; i < 2; ++i) {
    inside.push_back(Connect(port));
    const std::string get = Get("/held");
    ASSERT_EQ(::send(inside.back()->fd(), get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  }
  ASSERT_TRUE(held_handler->WaitInside(2));
  for (int i = 0; i < 6; ++i) {
    waiting.push_back(Connect(port));
    if (i < 3) {
      ASSERT_EQ(waiting.back()->Exchange(Get("/metrics")).status, 200) << i;
    }
  }
  // Each new connection is served in the place of the one that waited the
  // longest; the ones inside a request keep theirs.
  // A connection begins to wait once the server has taken it in (for a
  // threaded one, once its thread runs), a kept-alive one once its answer
  // went out: let all six get there before the new ones come.
  ASSERT_TRUE(Until(**server, [](HttpServer::Held h) { return h.waiting == 6; })) << (*server)->held().waiting;
  std::vector<std::unique_ptr<RawConnection>> fresh;
  for (int i = 0; i < 6; ++i) {
    fresh.push_back(Connect(port));
    EXPECT_EQ(fresh.back()->Exchange(Get("/metrics")).status, 200) << i;
  }
  // (Which of a kept-alive one and a new one that came at the same moment
  // began to wait first is the server's to say.)
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(Refused(*waiting[i])) << i;
  fresh.clear();
  // Once the server has seen those ends, only the two inside a request are
  // left.
  ASSERT_TRUE(Until(**server, [](HttpServer::Held h) { return h.connections == 2; }))
      << (*server)->held().connections;
  // With only requests in progress, nothing can make room.
  std::vector<std::unique_ptr<RawConnection>> more;
  for (int i = 0; i < 6; ++i) {
    more.push_back(Connect(port));
    const std::string get = Get("/held");
    ASSERT_EQ(::send(more.back()->fd(), get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  }
  ASSERT_TRUE(held_handler->WaitInside(8));
  auto extra = Connect(port);
  ASSERT_TRUE(extra->connected());  // the kernel accepts, the server closes
  EXPECT_TRUE(Refused(*extra));
  held_handler->Release();
  for (auto& c : inside) EXPECT_EQ(c->Exchange("").body, "held");
}

TEST_P(ServerLimitsTest, ConnectionsWaitingTooLongForARequestAreClosed) {
  HttpServerOptions options;
  options.head_timeout = std::chrono::milliseconds(300);
  options.keep_alive_timeout = std::chrono::milliseconds(1500);
  auto server = Start({{"/metrics", std::make_shared<Hello>()}}, std::move(options));
  ASSERT_TRUE(server.has_value()) << server.error().message;
  const int port = (*server)->port();

  auto silent = Connect(port);
  auto kept = Connect(port);
  ASSERT_EQ(kept->Exchange(Get("/metrics")).status, 200);
  // A head sent a byte at a time, each well within the bound, is closed
  // all the same: the bound is for the whole head.
  auto trickle = Connect(port);
  const std::string head = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(200, 'a') + "\r\n\r\n";
  bool trickle_closed = false;
  for (std::size_t i = 0; i < head.size() && !trickle_closed; ++i) {
    trickle_closed = ::send(trickle->fd(), &head[i], 1, MSG_NOSIGNAL) != 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(trickle_closed || Refused(*trickle));
  EXPECT_TRUE(Refused(*silent));
  // Past the head bound, a kept-alive connection still serves its next
  // request, and is closed only once it waited longer than its own bound.
  EXPECT_EQ(kept->Exchange(Get("/metrics")).status, 200);
  EXPECT_TRUE(Refused(*kept));
  EXPECT_EQ(Connect(port)->Exchange(Get("/metrics")).status, 200);
}

TEST_P(ServerLimitsTest, RequestHeadsAndBodiesAreBounded) {
  auto server = Start({{"/metrics", std::make_shared<Hello>()}});
  ASSERT_TRUE(server.has_value()) << server.error().message;
  const int port = (*server)->port();
  const std::string big_body(kMaxRequestBody + 1, 'x');
  const std::string chunk = std::to_string(kMaxRequestBody / 4) + "\r\n" + std::string(kMaxRequestBody / 4, 'y') +
                            "\r\n";
  std::string endless_chunks;
  for (int i = 0; i < 5; ++i) endless_chunks += chunk;
  const struct {
    const char* what;
    std::string request;
    int status;  // 0: the connection ends without an answer
    bool kept;   // the connection serves another request
  } cases[] = {
      {"body at the bound",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kMaxRequestBody) + "\r\n\r\n" +
           std::string(kMaxRequestBody, 'x'),
       200, true},
      {"declared body above the bound",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big_body.size()) + "\r\n\r\n", 413,
       false},
      {"unreadable length", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n",
       413, false},
      {"chunked body above the bound",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + endless_chunks, 0, false},
      {"head above its room", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'h') + "\r\n\r\n",
       431, false},
  };
  for (const auto& k : cases) {
    auto c = Connect(port);
    auto a = c->Exchange(k.request);
    if (k.status == 0) {
      EXPECT_FALSE(a.ok) << k.what << ": " << a.head;
    } else {
      ASSERT_TRUE(a.ok) << k.what;
      EXPECT_EQ(a.status, k.status) << k.what;
    }
    if (k.kept) {
      EXPECT_EQ(c->Exchange(Get("/metrics")).body, "hello") << k.what;
    } else if (a.ok) {
      EXPECT_TRUE(Refused(*c)) << k.what;
    }
  }
  // The server goes on.
  EXPECT_EQ(Connect(port)->Exchange(Get("/metrics")).status, 200);
}

TEST_P(ServerLimitsTest, AmbiguousFramingIsRefusedAndTheConnectionClosed) {
  auto server = Start({{"/metrics", std::make_shared<Hello>()}});
  ASSERT_TRUE(server.has_value()) << server.error().message;
  const int port = (*server)->port();
  // Each would let the request after it be smuggled past a proxy that reads
  // the length the other way; behind each head comes a whole request.
  const std::string smuggled = Get("/smuggled");
  const std::string chunked_smuggle = "0\r\n\r\n" + smuggled;
  const struct {
    const char* what;
    std::string head;
  } cases[] = {
      {"length and chunked",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(chunked_smuggle.size()) +
           "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_smuggle},
      {"chunked and length",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n" +
           chunked_smuggle},
      {"two lengths", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: " +
                          std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled},
      {"blank before the colon",
       "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\n\r\n" + chunked_smuggle},
      {"tab before the colon", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length\t: 0\r\n\r\n" + smuggled},
      {"chunked not last", "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" +
                               chunked_smuggle},
      {"two codings", "POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: "
                      "chunked\r\n\r\n" + chunked_smuggle},
  };
  for (const auto& k : cases) {
    auto c = Connect(port);
    auto a = c->Exchange(k.head);
    ASSERT_TRUE(a.ok) << k.what;
    EXPECT_EQ(a.status, 400) << k.what;
    EXPECT_TRUE(Refused(*c)) << k.what << ": the request after it was read";
  }
  // The same length twice is no ambiguity; a plain chunked body is served.
  auto c = Connect(port);
  EXPECT_EQ(c->Exchange("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\nab").status,
            200);
  EXPECT_EQ(c->Exchange("POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n")
                .status,
            200);
  EXPECT_EQ(c->Exchange(Get("/metrics")).body, "hello");
}

TEST(ServerLimitsFormulaTest, ConnectionLimitLeavesRoomForOtherDescriptors) {
  EXPECT_EQ(ConnectionLimitFor(1024), 768u);
  EXPECT_EQ(ConnectionLimitFor(160), 96u);
  EXPECT_EQ(ConnectionLimitFor(64), 1u);
  EXPECT_EQ(ConnectionLimitFor(0), 1u);
  EXPECT_EQ(ConnectionLimitFor(1u << 20), 8192u);
}

// Many clients at once, each with requests in turn, some closing early:
// every answer arrives whole (the race checks run this test too).
TEST_P(ServerLimitsTest, ConcurrentClientsGetTheirOwnAnswers) {
  class Echo final : public HttpHandler {
   public:
    void Serve(const ServerRequest& request, ResponseWriter& response) override {
      (void)response.Write(std::string(request.header.Get("x-n")) + std::string(1000, '.'));
    }
  };
  auto server = Start({{"/e", std::make_shared<Echo>()}});
  ASSERT_TRUE(server.has_value()) << server.error().message;
  const int port = (*server)->port();
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 16; ++t) {
    clients.emplace_back([&good, port, t] {
      for (int round = 0; round < 5; ++round) {
        auto c = Connect(port);
        for (int i = 0; i < 10; ++i) {
          const std::string n = std::to_string(t) + "-" + std::to_string(round) + "-" + std::to_string(i);
          auto a = c->Exchange("GET /e HTTP/1.1\r\nHost: x\r\nX-N: " + n + "\r\n\r\n");
          good += a.ok && a.body == n + std::string(1000, '.');
        }
        if (round % 2 == 1) (void)::send(c->fd(), "GET /e HTTP/1.1\r\n", 17, MSG_NOSIGNAL);  // left half-sent
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), 16 * 5 * 10);
}

// The server of the next test, in a process of its own: a descriptor limit
// of 48 and a connection limit far above it, so accepting runs out of
// descriptors. Runs only when started by that test.
TEST(ServerLimitsChild, ServesUnderALowDescriptorLimit) {
  const char* out = std::getenv("ZX_SERVER_CHILD_PORT_FD");
  if (out == nullptr) GTEST_SKIP() << "started by OutOfDescriptorsAcceptingPausesInsteadOfSpinning";
  const rlimit low{.rlim_cur = 48, .rlim_max = 48};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  HttpServerOptions options;
  options.max_connections = 1000;
  auto server = HttpServer::Start("127.0.0.1:0", {{"/metrics", std::make_shared<Hello>()}}, std::move(options));
  ASSERT_TRUE(server.has_value()) << server.error().message;
  const int port = (*server)->port();
  (void)!::write(std::atoi(out), &port, sizeof port);
  std::this_thread::sleep_for(std::chrono::minutes(5));  // until killed
}

long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

TEST(ServerLimitsChildTest, OutOfDescriptorsAcceptingPausesInsteadOfSpinning) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const std::string env = "ZX_SERVER_CHILD_PORT_FD=" + std::to_string(pipe_fds[1]);
    char* envp[] = {const_cast<char*>(env.c_str()), nullptr};
    char filter[] = "--gtest_filter=ServerLimitsChild.ServesUnderALowDescriptorLimit";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
    ::execve("/proc/self/exe", argv, envp);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  int port = 0;
  const bool got_port = ::read(pipe_fds[0], &port, sizeof port) == sizeof port;
  ::close(pipe_fds[0]);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  ASSERT_TRUE(got_port);

  // More connections than the server has descriptors for: the first ones
  // are served, the rest wait in the listen queue.
  std::vector<std::unique_ptr<RawConnection>> held;
  int served = 0;
  for (int i = 0; i < 60; ++i) {
    held.push_back(Connect(port));
    if (served == i) {
      const timeval brief{.tv_sec = 1, .tv_usec = 0};
      ::setsockopt(held.back()->fd(), SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
      served += held.back()->Exchange(Get("/metrics")).status == 200;
    }
  }
  ASSERT_GT(served, 10);
  ASSERT_LT(served, 48);
  // Held there, the server does not try to accept in a loop: over two
  // seconds it uses far less than a core.
  const long before = CpuTicks(child);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long used = CpuTicks(child) - before;
  EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 2) << "ticks used while out of descriptors";
  // Once the others end, the last one waiting is taken in and served.
  held.erase(held.begin(), held.end() - 1);
  const timeval patient{.tv_sec = 30, .tv_usec = 0};
  ::setsockopt(held.back()->fd(), SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient);
  EXPECT_EQ(held.back()->Exchange(Get("/metrics")).status, 200);
}

}  // namespace
}  // namespace net
