#include "net/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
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
  std::atomic<int> calls{0};
};

// One server for the suite: stopping a server takes civetweb a moment.
class HttpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    echo_ = std::make_shared<EchoHandler>();
    auto s = HttpServer::Start("127.0.0.1:0", {{"/metrics", echo_}});
    ASSERT_TRUE(s.has_value()) << s.error().message;
    server_ = std::move(*s);
    port_ = server_->port();
    ASSERT_GT(port_, 0);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { echo_->calls = 0; }

  std::string Get(std::string_view target, std::string_view method = "GET") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nX-Probe: p1\r\n\r\n";
  }

  static inline std::shared_ptr<EchoHandler> echo_;
  static inline std::unique_ptr<HttpServer> server_;
  static inline int port_ = 0;
};

TEST_F(HttpServerTest, ExactPathAnyMethodGoesToTheHandler) {
  RawConnection c(port_);
  ASSERT_TRUE(c.connected());
  for (std::string_view method : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
    auto a = c.Exchange(Get("/metrics", method));
    ASSERT_TRUE(a.ok) << method;
    EXPECT_EQ(a.status, 200) << method;
    EXPECT_EQ(a.body, std::string(method) + " /metrics p1");
  }
  auto a = c.Exchange(Get("/metrics?x=1"));
  EXPECT_EQ(a.body, "GET /metrics p1") << "the query is not part of the path";
}

TEST_F(HttpServerTest, EveryOtherPathIsNotFound) {
  RawConnection c(port_);
  for (std::string_view path : {"/", "/metrics/", "/metricsx", "/Metrics", "/metrics/../metrics", "/other", "//metrics"}) {
    auto a = c.Exchange(Get(path));
    ASSERT_TRUE(a.ok) << path;
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(a.body, "404 page not found\n") << path;
    EXPECT_EQ(RawConnection::Header(a.head, "Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(echo_->calls.load(), 0);
}

TEST_F(HttpServerTest, KeepsConnectionsAliveAndClosesOnRequest) {
  RawConnection c(port_);
  for (int i = 0; i < 3; ++i) {
    auto a = c.Exchange(Get("/metrics"));
    ASSERT_TRUE(a.ok) << i;
    EXPECT_TRUE(RawConnection::Header(a.head, "Connection").empty());
    EXPECT_EQ(RawConnection::Header(a.head, "Content-Length"), "15");
  }
  auto a = c.Exchange("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(RawConnection::Header(a.head, "Connection"), "close");
  EXPECT_TRUE(c.ClosedByPeer());

  RawConnection old(port_);
  a = old.Exchange("GET /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(RawConnection::Header(a.head, "Connection"), "keep-alive");
  EXPECT_TRUE(old.Exchange("GET /metrics HTTP/1.0\r\n\r\n").ok);
  EXPECT_TRUE(old.ClosedByPeer());
}

TEST_F(HttpServerTest, HeadAnswersWithoutBody) {
  RawConnection c(port_);
  auto a = c.Exchange(Get("/metrics", "HEAD"), true);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(RawConnection::Header(a.head, "Content-Length"), "16");
  // The connection is still in step: the next answer parses.
  EXPECT_EQ(c.Exchange(Get("/metrics")).body, "GET /metrics p1");
}

TEST_F(HttpServerTest, ServesConnectionsConcurrently) {
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      RawConnection c(port_);
      for (int i = 0; i < 20; ++i) good += c.Exchange(Get("/metrics")).status == 200;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), 160);
}

TEST_F(HttpServerTest, AddressErrors) {
  const std::string taken = "127.0.0.1:" + std::to_string(port_);
  auto second = HttpServer::Start(taken, {});
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().message.starts_with("listen tcp " + taken + ": ")) << second.error().message;

  for (std::string_view bad : {"127.0.0.1", "127.0.0.1:notaport", "1:2:3", "[::1:80"}) {
    auto s = HttpServer::Start(bad, {});
    ASSERT_FALSE(s.has_value()) << bad;
    EXPECT_TRUE(s.error().message.starts_with("listen tcp " + std::string(bad) + ": ")) << s.error().message;
  }
}

}  // namespace
}  // namespace net
