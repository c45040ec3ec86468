/*
 * Checks the HTTP server end to end over real loopback sockets. Small handlers turn what they
 * received into the response body, so a test sends raw request text through RawConnection and
 * compares the answer with a string it can work out beforehand. The server runs inside the test
 * process, which lets tests look at its descriptors through /proc/self/fd and exchange values with
 * handlers through atomics. Tests of the fixture share one server, started once on a port the
 * kernel picks; those needing other addresses or routes start their own.
 */
#include "net/http_server.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "net/raw_http.h"

namespace net {
namespace {

using testing_http::RawConnection;

// Answers with the method, the path and the X-Probe header it saw.
class EchoHandler final : public HttpHandler {
 public:
  void Serve(const ServerRequest& request, ResponseWriter& response) override {
    ++calls;
    response.Header().Set("Content-Type", "text/plain");
    response.WriteHeader(200);
    (void)response.Write(request.method + " " + request.path + " " + std::string(request.header.Get("x-probe")));
  }
  // Atomic because Serve runs while the server handles a connection, whereas the test thread
  // resets and reads the count.
  std::atomic<int> calls{0};
};

// Writes its body in pieces, copied and handed over, in the order X-Probe
// names: "c" a copied piece, "o" an owned one.
class PiecesHandler final : public HttpHandler {
 public:
  void Serve(const ServerRequest& request, ResponseWriter& response) override {
    // Numbers the pieces so that a swapped, lost or repeated one changes the body. "oc" gives "o0"
    // and 100 dots, then "c1" and 100 dots: 204 bytes.
    int n = 0;
    for (const char kind : request.header.Get("x-probe")) {
      // Built afresh in each round, so moving it into WriteOwned leaves nothing behind that a
      // later round would use.
      std::string piece = std::string(1, kind) + std::to_string(n++) + std::string(100, '.');
      if (kind == 'o') {
        (void)response.WriteOwned(std::move(piece));
      } else {
        (void)response.Write(piece);
      }
    }
  }
};

// The target goes in unescaped, so tests can send percent escapes and odd paths exactly as
// written. The fixed X-Probe value is the "p1" at the end of the bodies EchoHandler returns.
std::string Request(std::string_view target, std::string_view method = "GET") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nX-Probe: p1\r\n\r\n";
}

// Creating an IPv6 socket can succeed on a host with no IPv6 address, so the answer comes from
// binding to ::1. The port stays 0, which lets the kernel choose a free one and avoids a clash
// being taken for missing IPv6.
bool HasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The server's end of the client's connection, found among this process's
// descriptors (the server runs in-process); -1 when not found.
int ServerEndOf(int client_fd) {
  // The two ends of a connection mirror each other: what the client calls its peer is the server's
  // local address, and the other way round. The search looks for that swapped pair, which also
  // keeps it from returning client_fd itself.
  sockaddr_storage local{}, peer{};
  socklen_t local_size = sizeof local, peer_size = sizeof peer;
  if (::getsockname(client_fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      ::getpeername(client_fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
    return -1;
  }
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_storage a{}, b{};
    socklen_t a_size = sizeof a, b_size = sizeof b;
    // Files, pipes and the descriptor of this directory listing are not sockets, and a listening
    // socket has no peer. One of the two calls fails for them and they are passed over.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &a_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&b), &b_size) != 0) {
      continue;
    }
    // The sizes are compared first, so an IPv4 address is not matched against an IPv6 one. The
    // structures start zeroed, so bytes the kernel leaves unwritten compare equal.
    if (a_size == peer_size && b_size == local_size && std::memcmp(&a, &peer, a_size) == 0 &&
        std::memcmp(&b, &local, b_size) == 0) {
      return fd;
    }
  }
  return -1;
}

// Answers whether TCP_NODELAY is set on the server's end of client_fd.
class NoDelayProbe final : public HttpHandler {
 public:
  void Serve(const ServerRequest&, ResponseWriter& response) override {
    const int fd = ServerEndOf(client_fd);
    int on = 0;
    socklen_t size = sizeof on;
    // A failed lookup answers "unknown" rather than "off", so a test failure tells a socket that
    // was not found from an option that is not set.
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) != 0) {
      (void)response.Write("unknown");
    } else {
      (void)response.Write(on != 0 ? "on" : "off");
    }
  }
  // Set by the test before it sends its request and read in Serve. While it is -1 the lookup fails
  // and the answer is "unknown".
  std::atomic<int> client_fd{-1};
};

// One server for the most tests.
class HttpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    echo_ = std::make_shared<EchoHandler>();
    no_delay_ = std::make_shared<NoDelayProbe>();
    auto s = HttpServer::Start("127.0.0.1:0", {{"/metrics", echo_},
                                               {"/nodelay", no_delay_},
                                               {"/pieces", std::make_shared<PiecesHandler>()}});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    server_ = std::move(*s);
    // The server was started on port 0, so the real port is known only after Start and has to be
    // asked for.
    port_ = server_->port();
    ASSERT_GT(port_, 0);
  }
  // Ends the server when the suite finishes instead of leaving it to the destruction of statics at
  // process exit.
  static void TearDownTestSuite() { server_.reset(); }
  // The handler outlives a single test, so its count is cleared to let a test check the calls of
  // its own requests alone.
  void SetUp() override { echo_->calls = 0; }

  std::string Get(std::string_view target, std::string_view method = "GET") { return Request(target, method); }

  // Static because gtest builds a new fixture object for each test, while the server and its
  // handlers must last for the whole suite.
  static inline std::shared_ptr<EchoHandler> echo_;
  static inline std::shared_ptr<NoDelayProbe> no_delay_;
  static inline std::unique_ptr<HttpServer> server_;
  static inline int port_ = 0;
};

TEST_F(HttpServerTest, ExactPathAnyMethodGoesToTheHandler) {
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  // The requests of this test share one connection, so an answer with a wrong length or a request
  // body left unread would upset the ones after it.
  for (std::string_view method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
    auto a = c.Exchange(Get("/metrics", method));
    ASSERT_TRUE(a.ok) << method;
    EXPECT_EQ(a.status, 200) << method;
    EXPECT_EQ(a.body, std::string(method) + " /metrics p1");
  }
  auto a = c.Exchange(Get("/metrics?x=1"));
  EXPECT_EQ(a.body, "GET /metrics p1") << "the query is not part of the path";
  // %6d is the letter m, so the route matches only if decoding comes before the lookup.
  EXPECT_EQ(c.Exchange(Get("/%6detrics")).body, "GET /metrics p1") << "the path is decoded";
  // A request body is read and dropped: the connection stays in step.
  a = c.Exchange("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  // This request carries no X-Probe header, so the body ends with the space that comes before the
  // empty value.
  EXPECT_EQ(a.body, "POST /metrics ");
  a = c.Exchange("PUT /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  EXPECT_EQ(a.body, "PUT /metrics ");
  EXPECT_EQ(c.Exchange(Get("/metrics")).body, "GET /metrics p1");
}

TEST_F(HttpServerTest, EveryOtherPathIsNotFound) {
  RawConnection c(port_);
  // Near misses of the one route: a trailing slash, a longer name, other case, dot segments, a
  // doubled slash and escapes. They show that the path is matched whole, without being tidied up
  // first.
  for (std::string_view path : {"/", "/metrics/", "/metricsx", "/Metrics", "/metrics/../metrics", "/other", "//metrics",
                               "/metrics%00", "/metrics%2f"}) {
    auto a = c.Exchange(Get(path));
    ASSERT_TRUE(a.ok) << path;
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body, "404 page not found\n") << path;
    EXPECT_EQ(RawConnection::Header(a.head, "Content-Type"), "text/plain; charset=utf-8");
  }
  // A 404 status alone would not show that the handler stayed out of it; the count does.
  EXPECT_EQ(echo_->calls.load(), 0);
}

TEST_F(HttpServerTest, KeepsConnectionsAliveAndClosesOnRequest) {
  RawConnection c(port_);
  for (int i = 0; i < 3; ++i) {
    auto a = c.Exchange(Get("/metrics"));
    ASSERT_TRUE(a.ok) << i;
    // HTTP/1.1 keeps a connection open by default, so the server is expected to send no Connection
    // header.
    EXPECT_TRUE(RawConnection::Header(a.head, "Connection").empty());
    // "GET /metrics p1" is 3 + 1 + 8 + 1 + 2 = 15 bytes.
    EXPECT_EQ(RawConnection::Header(a.head, "Content-Length"), "15");
  }
  auto a = c.Exchange("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(RawConnection::Header(a.head, "Connection"), "close");
  // This waits in recv for the end of the stream, so the whole answer must have been read first; a
  // leftover byte would count as not closed.
  EXPECT_TRUE(c.ClosedByPeer());

  // HTTP/1.0 has the opposite default: the connection stays open only when the client asks, and
  // the server confirms it in its answer. The second request does not ask, so it is answered and
  // the connection then closes.
  RawConnection old(port_);
  a = old.Exchange("GET /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(::strcasecmp(std::string(RawConnection::Header(a.head, "Connection")).c_str(), "keep-alive") == 0)
      << a.head;
  EXPECT_TRUE(old.Exchange("GET /metrics HTTP/1.0\r\n\r\n").ok);
  EXPECT_TRUE(old.ClosedByPeer());
}

TEST_F(HttpServerTest, BodyPiecesCopiedOrHandedOverArriveInOrder) {
  RawConnection c(port_);
  // The mixes switch between copied and owned pieces in both directions. The empty one makes the
  // handler write nothing, which must still give a 200 with an empty body.
  for (std::string_view kinds : {"o", "c", "oc", "co", "coc", "oco", "oo", ""}) {
    std::string want;
    int n = 0;
    // Repeats the handler's own numbering and padding, so "coc" must come back as 3 pieces of 102
    // bytes, 306 in all.
    for (const char kind : kinds) want += std::string(1, kind) + std::to_string(n++) + std::string(100, '.');
    auto a = c.Exchange("GET /pieces HTTP/1.1\r\nHost: x\r\nX-Probe: " + std::string(kinds) + "\r\n\r\n");
    ASSERT_TRUE(a.ok) << kinds;
    EXPECT_EQ(a.status, 200) << kinds;
    EXPECT_EQ(a.body, want) << kinds;
  }
}

TEST_F(HttpServerTest, HeadAnswersWithoutBody) {
  RawConnection c(port_);
  // The second argument tells Exchange not to wait for a body, although the head announces one.
  auto a = c.Exchange(Get("/metrics", "HEAD"), true);
  ASSERT_TRUE(a.ok);
  // The length a body would have had: "HEAD /metrics p1" is 4 + 1 + 8 + 1 + 2 = 16 bytes.
  EXPECT_EQ(RawConnection::Header(a.head, "Content-Length"), "16");
  // The connection is still in step: the next answer parses.
  EXPECT_EQ(c.Exchange(Get("/metrics")).body, "GET /metrics p1");
}

TEST_F(HttpServerTest, ServesManyKeptAliveConnectionsConcurrently) {
  // Every connection is open before any is served, and stays open, so
  // none waits for another to close.
  constexpr int kConnections = 100;
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(std::make_unique<RawConnection>(port_));
    // A connection left waiting fails the test instead of hanging it.
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(connections.back()->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (auto& c : connections) {
    // The threads hold references to the vector's elements, so the vector must stay unchanged
    // until they are joined.
    clients.emplace_back([&good, &c, this] {
      // Each comparison adds 0 or 1. An exchange cut off before its head arrives leaves the status
      // at 0 and is not counted.
      for (int i = 0; i < 3; ++i) good += c->Exchange(Get("/metrics")).status == 200;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), 3 * kConnections);
}

// The listing's own descriptor is counted too, but equally in every call, so it cancels out when
// two counts are compared. An open test connection counts twice, once for each end.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A connection's socket and thread are released once it ends, not only
// when the next connection comes in.
TEST_F(HttpServerTest, EndedConnectionsReleaseTheirDescriptors) {
  // Connections of the tests before may still be closing.
  int before = OpenDescriptors();
  // Two equal counts 20 ms apart are taken as settled; the wait ends after 250 rounds, about 5
  // seconds, at the latest.
  for (int i = 0; i < 250; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int settled = OpenDescriptors();
    if (settled == before) break;
    before = settled;
  }
  {
    // The inner scope closes the 20 client sockets together at its end, which leaves the server's
    // ends to be released.
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 20; ++i) {
      connections.push_back(std::make_unique<RawConnection>(port_));
      EXPECT_EQ(connections.back()->Exchange(Get("/metrics")).status, 200);
    }
  }
  int now = OpenDescriptors();
  // The server notices the closed clients in its own time, so the count is polled for up to about
  // 10 seconds. No connection is opened meanwhile, so the release cannot depend on a new one.
  for (int i = 0; i < 500 && now > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = OpenDescriptors();
  }
  EXPECT_EQ(now, before);
}

TEST_F(HttpServerTest, AcceptedConnectionsHaveNoDelay) {
  // Asked on the first request, before the server has sent anything on
  // the connection that could change the option.
  RawConnection c(port_);
  // Must be set before the request goes out, because the handler looks up the connection while
  // serving it.
  no_delay_->client_fd = c.fd();
  EXPECT_EQ(c.Exchange(Get("/nodelay")).body, "on");
}

TEST_F(HttpServerTest, AddressErrors) {
  // The fixture's server is already listening on this port, so a second bind to it has to fail.
  const std::string taken = "127.0.0.1:" + std::to_string(port_);
  auto second = HttpServer::Start(taken, {});
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().message.starts_with("listen tcp " + taken + ": ")) << second.error().message;

  for (std::string_view bad : {"127.0.0.1", "127.0.0.1:notaport", "1:2:3", "[::1:80", "127.0.0.1:-1"}) {
    auto s = HttpServer::Start(bad, {});
    ASSERT_FALSE(s.has_value()) << bad;
    // Only the start of the message is compared, as the reason after it differs from case to case.
    EXPECT_TRUE(s.error().message.starts_with("listen tcp " + std::string(bad) + ": ")) << s.error().message;
  }
  // The resolver would wrap these into 0..65535 (99999 becomes 34463).
  for (std::string_view bad : {"127.0.0.1:99999", ":65536", "127.0.0.1:+65536", "127.0.0.1:000000070000",
                               "127.0.0.1:4294967297", "127.0.0.1:18446744073709551617"}) {
    auto s = HttpServer::Start(bad, {});
    ASSERT_FALSE(s.has_value()) << bad;
    const std::string port(bad.substr(bad.rfind(':') + 1));
    EXPECT_EQ(s.error().message, "listen tcp " + std::string(bad) + ": address " + std::string(bad) + ": port " +
                                     port + " above 65535");
  }
}

TEST(HttpServerListenTest, ReachableOverTheAddressFamiliesOfTheHost) {
  const struct {
    const char* address;
    std::vector<const char*> reached;  // IPv6 ones only where the host has IPv6 loopback
    std::vector<const char*> not_reached;
  } cases[] = {
      {"[::1]:0", {"::1"}, {"127.0.0.1"}},
      {":0", {"127.0.0.1", "::1"}, {}},
      {"localhost:0", {"127.0.0.1"}, {}},
  };
  const bool ipv6 = HasIpv6Loopback();
  auto echo = std::make_shared<EchoHandler>();
  for (const auto& c : cases) {
    if (!ipv6 && std::string_view(c.address).starts_with('[')) continue;
    auto s = HttpServer::Start(c.address, {{"/metrics", echo}});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    for (const char* host : c.reached) {
      // A colon marks an IPv6 literal, since no IPv4 literal contains one.
      if (!ipv6 && std::strchr(host, ':') != nullptr) continue;
      RawConnection conn((*s)->port(), host);
      ASSERT_TRUE(conn.connected()) << c.address << " from " << host;
      EXPECT_EQ(conn.Exchange(Request("/metrics")).body, "GET /metrics p1") << c.address << " from " << host;
    }
    // Uses the same port number, so a refused connection shows that the listener is bound to the
    // IPv6 address alone.
    for (const char* host : c.not_reached) EXPECT_FALSE(RawConnection((*s)->port(), host).connected()) << c.address;
  }
  // Comes after the loop so that the IPv4 cases have run and can fail before the test is reported
  // as skipped.
  if (!ipv6) GTEST_SKIP() << "no IPv6 loopback: only the IPv4 cases ran";
}


// Answers with the query parameters it was given, "name=value" each, one
// per line.
class QueryEcho final : public HttpHandler {
 public:
  void Serve(const ServerRequest& request, ResponseWriter& response) override {
    std::string out;
    // Parameters are written in the order they are held, without merging equal names, so repeated
    // names and their order show in the body.
    for (const QueryParam& p : request.query) out.append(p.name).append("=").append(p.value).append("\n");
    (void)response.Write(out);
  }
};

TEST(HttpServerQueryTest, ParametersAreDecodedInOrder) {
  auto server = HttpServer::Start("127.0.0.1:0", {{"/q", std::make_shared<QueryEcho>()}});
  ASSERT_TRUE(server.has_value()) << server.error().message;
  RawConnection c((*server)->port());
  ASSERT_TRUE(c.connected());
  // In the longest target, %2F becomes a slash, + a space and %41 the letter A. A name without "="
  // and one with nothing after it both give an empty value, while %00 is expected to stay as
  // written.
  const struct {
    const char* target;
    const char* params;
  } cases[] = {
      {"/q", ""},
      {"/q?", ""},
      {"/q?target=attic", "target=attic\n"},
      {"/q?target=a%2Fb+c&x=%41", "target=a/b c\nx=A\n"},
      {"/q?target=one&target=two", "target=one\ntarget=two\n"},
      {"/q?target&other=", "target=\nother=\n"},
      {"/q?target=a%00b", "target=a%00b\n"},  // no NUL cuts a value short
  };
  for (const auto& k : cases) {
    auto a = c.Exchange(Request(k.target));
    ASSERT_TRUE(a.ok) << k.target;
    EXPECT_EQ(a.body, k.params) << k.target;
  }
}

}  // namespace
}  // namespace net
