// The HTTP client against the simulated router.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "net/connection_pool.h"
#include "net/http_client.h"
#include "router-sim/router_sim.h"

namespace net {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class HttpClientSimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.Start()); }

  void Redirect(std::string_view from, std::string to, int status = 302) {
    router_sim::CustomAnswer a;
    a.status = status;
    a.body = "moved";
    a.headers = {{"Location", std::move(to)}, {"X-Hop", std::string(from)}};
    sim_.SetCustomAnswer(from, std::move(a));
  }

  router_sim::RouterSim sim_;
  HttpClient client_;
};

// Records what a sink is given.
struct Recorder : BodySink {
  std::vector<ResponseHead> heads;
  std::string body;
  util::Status OnHead(const ResponseHead& h) override {
    heads.push_back(h);
    return {};
  }
  util::Status OnBody(std::string_view chunk) override {
    body.append(chunk);
    return {};
  }
};

TEST_F(HttpClientSimTest, ConnectionsKeptAliveAndReused) {
  const auto before = sim_.ConnectionsAccepted();
  for (int i = 0; i < 5; ++i) {
    auto r = client_.Do(Request{"GET", sim_.BaseURL() + "/igddesc.xml", {}, {}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(sim_.ConnectionsAccepted() - before, 1u);
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(HttpClientSimTest, ConcurrentRequestsShareConnections) {
  constexpr int kThreads = 8, kEach = 10;
  const auto before = sim_.ConnectionsAccepted();
  const int descriptors = OpenDescriptors();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto r = client_.Do(Request{"GET", sim_.BaseURL() + "/tr64desc.xml", {}, {}});
        if (r && r->status == 200 && !r->body.empty()) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_LE(sim_.ConnectionsAccepted() - before, static_cast<std::uint64_t>(kThreads));
  // Afterwards only the kept-alive connections stay open (both of their
  // ends live in this process), each in its idle handle, which holds a
  // socket pair of its own: nothing per request in flight is kept.
  EXPECT_LE(OpenDescriptors() - descriptors, 4 * kThreads);
}

// Threads sending to several routers through one pool that keeps fewer idle
// connections than are in use, so that connections are kept, taken and
// closed on one thread while transfers run on the others (as the first
// loads of many probed routers do). Every answer arrives whole, and the
// pool keeps no more than its bound.
TEST(HttpClientSimConcurrency, ConcurrentRequestsToSeveralRoutersThroughASmallPool) {
  constexpr int kRouters = 12, kThreads = 32, kEach = 80;
  constexpr std::size_t kIdle = 2;
  std::vector<std::unique_ptr<router_sim::RouterSim>> sims;
  for (int i = 0; i < kRouters; ++i) {
    ASSERT_TRUE(sims.emplace_back(std::make_unique<router_sim::RouterSim>())->Start());
  }
  auto pool = std::make_shared<ConnectionPool>(kIdle);
  HttpClient client({}, pool);
  auto first = client.Do(Request{"GET", sims[0]->BaseURL() + "/tr64desc.xml", {}, {}});
  ASSERT_TRUE(first) << first.error().message;
  const std::string want = first->body;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = client.Do(Request{"GET", sims[(t + i) % kRouters]->BaseURL() + "/tr64desc.xml", {}, {}});
        if (r && r->status == 200 && r->body == want) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_LE(pool->Idle(), kIdle);
}

TEST_F(HttpClientSimTest, RedirectsFollowedHeadOfFinalAnswerOnly) {
  Redirect("/r1", "/r2");
  Redirect("/r2", sim_.BaseURL() + "/r3", 301);
  Redirect("/r3", "/igddesc.xml", 307);
  Recorder rec;
  auto head = client_.Stream(Request{"GET", sim_.BaseURL() + "/r1", {}, {}}, rec);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->status_text, "200 OK");
  ASSERT_EQ(rec.heads.size(), 1u);
  EXPECT_EQ(rec.heads[0].status, 200);
  EXPECT_EQ(rec.heads[0].Get("x-hop"), "");
  EXPECT_THAT(rec.body, HasSubstr("<root"));
  EXPECT_THAT(rec.body, ::testing::Not(HasSubstr("moved")));
}

TEST_F(HttpClientSimTest, AtMostTenRedirects) {
  for (int i = 1; i <= 10; ++i) Redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i + 1));
  Redirect("/hop11", "/igddesc.xml");
  // Ten hops are followed.
  auto ten = client_.Do(Request{"GET", sim_.BaseURL() + "/hop2", {}, {}});
  ASSERT_TRUE(ten) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  // Eleven are not.
  auto eleven = client_.Do(Request{"GET", sim_.BaseURL() + "/hop1", {}, {}});
  ASSERT_FALSE(eleven);
  EXPECT_THAT(eleven.error().message, StartsWith("Get \"" + sim_.BaseURL() + "/hop1\": "));
  EXPECT_THAT(eleven.error().message, HasSubstr("redirects"));
}

TEST_F(HttpClientSimTest, HeadersAndBodyAsSent) {
  router_sim::CustomAnswer a;
  a.status = 418;
  a.body = "short and stout";
  a.headers = {{"WWW-Authenticate", "Digest realm=\"a\""}, {"WWW-Authenticate", "Basic"}};
  sim_.SetCustomAnswer("/teapot", a);
  auto r = client_.Do(
      Request{"POST", sim_.BaseURL() + "/teapot", {{"SOAPAction", "x#y"}, {"X-Empty", ""}}, "0123456789"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 418);
  EXPECT_THAT(r->status_text, StartsWith("418"));
  EXPECT_EQ(r->Get("www-authenticate"), "Digest realm=\"a\"");
  EXPECT_EQ(r->body, "short and stout");
  auto reqs = sim_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "0123456789");
  EXPECT_EQ(reqs[0].Header("Content-Length"), "10");
  EXPECT_EQ(reqs[0].Header("Transfer-Encoding"), "");
  EXPECT_EQ(reqs[0].Header("Expect"), "");
  EXPECT_EQ(reqs[0].Header("SOAPAction"), "x#y");
  EXPECT_EQ(reqs[0].Header("Cookie"), "");
}

TEST_F(HttpClientSimTest, SinkErrorAbortsUnchanged) {
  struct Failing : BodySink {
    util::Status OnBody(std::string_view) override { return util::Fail("sink says no"); }
  } sink;
  auto r = client_.Stream(Request{"GET", sim_.BaseURL() + "/igddesc.xml", {}, {}}, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "sink says no");
}

TEST_F(HttpClientSimTest, BodyLengthIsBounded) {
  router_sim::RouterSim large({.large_body_bytes = kMaxBodyBytes - 1024});
  ASSERT_TRUE(large.Start());
  large.SetFault("/igddesc.xml", {router_sim::FaultKind::kLargeBody});
  auto whole = client_.Do(Request{"GET", large.BaseURL() + "/igddesc.xml", {}, {}});
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_GT(whole->body.size(), kMaxBodyBytes - 1024);

  const std::string url = sim_.BaseURL() + "/igddesc.xml?sid=0123456789abcdef";
  sim_.SetFault("/igddesc.xml", {router_sim::FaultKind::kEndlessBody});
  const std::string want = "Get \"" + sim_.BaseURL() + "/igddesc.xml?sid=xxxxx\": answer body larger than 64 MiB";
  auto r = client_.Do(Request{"GET", url, {}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, want);
  Recorder sink;
  auto head = client_.Stream(Request{"GET", url, {}, {}}, sink);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().message, want);
  EXPECT_LE(sink.body.size(), kMaxBodyBytes);

  // A request's own bound, whether the length is declared or not.
  large.SetFault("/igddesc.xml", {router_sim::FaultKind::kLargeBody});
  Request small{"GET", large.BaseURL() + "/igddesc.xml", {}, {}};
  small.max_body_bytes = std::size_t{1} << 20;
  auto declared = client_.Do(small);
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().message, "Get \"" + small.url + "\": answer body larger than 1 MiB");
  small.url = sim_.BaseURL() + "/igddesc.xml";
  small.max_body_bytes = 5000;
  auto chunked = client_.Do(small);
  ASSERT_FALSE(chunked);
  EXPECT_EQ(chunked.error().message, "Get \"" + small.url + "\": answer body larger than 5000 bytes");
}

// Requests with credentials go only to the router's scheme, host and port:
// redirects are followed there, but a redirect elsewhere is the answer, and
// a URL that names another address is not sent at all.
TEST_F(HttpClientSimTest, CredentialsStayWithTheRouter) {
  router_sim::RouterSim elsewhere;
  ASSERT_TRUE(elsewhere.Start());
  const auto request = [&](std::string method, std::string path, std::string body = {}) {
    Request r{std::move(method), sim_.BaseURL() + path, {{"Authorization", "Digest secret"}}, std::move(body)};
    r.same_origin_as = sim_.BaseURL();
    return r;
  };

  // Followed at the router: a 307 keeps the POST and its body, a 302 turns
  // it into a GET.
  Redirect("/keep", "/igddesc.xml", 307);
  Redirect("/turn", sim_.BaseURL() + "/tr64desc.xml", 302);
  sim_.ClearRequests();
  auto kept = client_.Do(request("POST", "/keep", "sid=0123"));
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->status, 200);
  auto turned = client_.Do(request("POST", "/turn", "sid=0123"));
  ASSERT_TRUE(turned) << turned.error().message;
  EXPECT_EQ(turned->status, 200);
  auto seen = sim_.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].method + " " + seen[1].path + " " + seen[1].body, "POST /igddesc.xml sid=0123");
  EXPECT_EQ(seen[3].method + " " + seen[3].path + " " + seen[3].body, "GET /tr64desc.xml ");
  EXPECT_EQ(seen[3].Header("Authorization"), "Digest secret");

  // Not followed to another port, whatever the status: the redirect is the
  // answer, and nothing reaches the other address.
  for (int status : {301, 302, 303, 307, 308}) {
    Redirect("/away", elsewhere.BaseURL() + "/login_sid.lua?response=x", status);
    Recorder rec;
    auto away = client_.Stream(request("POST", "/away", "sid=0123"), rec);
    ASSERT_TRUE(away) << away.error().message;
    EXPECT_EQ(away->status, status);
    ASSERT_EQ(rec.heads.size(), 1u);
    EXPECT_EQ(rec.heads[0].status, status);
    EXPECT_EQ(rec.body, "");
  }
  // Without credentials the same redirect is followed.
  auto free = client_.Do(Request{"GET", sim_.BaseURL() + "/away", {}, {}});
  ASSERT_TRUE(free) << free.error().message;
  EXPECT_EQ(elsewhere.Requests().size(), 1u);
  elsewhere.ClearRequests();

  // A joined URL whose host is another address is not sent.
  const std::string joined = sim_.BaseURL() + "@127.0.0.1:" + std::to_string(elsewhere.Port()) + "/upnp/control/x";
  Request leaving{"POST", joined, {{"Authorization", "Digest secret"}}, "x"};
  leaving.same_origin_as = sim_.BaseURL();
  auto refused = client_.Do(leaving);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message,
              HasSubstr("\": not sent: it leads elsewhere than the router at " + sim_.BaseURL()));
  EXPECT_TRUE(elsewhere.Requests().empty());

  // A loop at the router ends after ten redirects.
  Redirect("/loop", "/loop", 302);
  auto loop = client_.Do(request("GET", "/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message, "Get \"" + sim_.BaseURL() + "/loop\": Maximum (10) redirects followed");
}

// User information in a URL, the request's own or a redirect's, is never
// sent: curl would turn it into Basic credentials, readable on the way.
TEST_F(HttpClientSimTest, UserInformationIsNeverSent) {
  const std::string port = std::to_string(sim_.Port());
  const std::string with_user = "http://admin:secret@127.0.0.1:" + port;
  Redirect("/followed", with_user + "/igddesc.xml", 302);
  Redirect("/held", with_user + "/tr64desc.xml", 302);
  sim_.ClearRequests();
  for (Request r : {Request{"GET", with_user + "/igddesc.xml", {}, {}},
                    Request{"POST", "http://admin@127.0.0.1:" + port + "/upnp/control/x", {}, "x"},
                    Request{"GET", sim_.BaseURL() + "/followed", {}, {}},
                    Request{"GET", with_user + "/held", {}, {}, nullptr, kMaxBodyBytes, with_user}}) {
    auto answer = client_.Do(r);
    ASSERT_TRUE(answer) << r.url << ": " << answer.error().message;
  }
  const auto seen = sim_.Requests();
  ASSERT_EQ(seen.size(), 6u);
  for (const router_sim::LoggedRequest& q : seen) EXPECT_EQ(q.Header("Authorization"), "") << q.path;
  EXPECT_EQ(seen.back().path, "/tr64desc.xml");
}

TEST_F(HttpClientSimTest, TransportErrorsNameMethodAndRedactedUrl) {
  sim_.SetFault("/reset", {router_sim::FaultKind::kReset});
  std::string url = "http://admin:topsecret@127.0.0.1:" + std::to_string(sim_.Port()) + "/reset";
  auto r = client_.Do(Request{"GET", url, {}, {}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message,
              StartsWith("Get \"http://admin:xxxxx@127.0.0.1:" + std::to_string(sim_.Port()) + "/reset\": "));
  EXPECT_THAT(r.error().message, ::testing::Not(HasSubstr("topsecret")));
}

// A request that carries a budget: its time limit shrinks to the time left,
// a time-out spends the budget, and a spent budget sends nothing more.
TEST_F(HttpClientSimTest, BudgetBoundsRequestsAndStopsAfterATimeout) {
  using namespace std::chrono_literals;
  sim_.SetFault("/hang", {router_sim::FaultKind::kHang});
  const std::string prefix = "Get \"" + sim_.BaseURL();
  {
    RequestBudget budget(RequestBudget::Clock::now() + 300ms);
    auto hung = client_.Do(Request{"GET", sim_.BaseURL() + "/hang", {}, {}, &budget});
    ASSERT_FALSE(hung);
    EXPECT_THAT(hung.error().message, StartsWith(prefix + "/hang\": "));
    EXPECT_TRUE(budget.TimedOut());
    EXPECT_EQ(budget.Cuts(), 1u) << "the deadline, not the router's own limit, ended it";

    sim_.ClearRequests();
    auto next = client_.Do(Request{"GET", sim_.BaseURL() + "/igddesc.xml", {}, {}, &budget});
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().message, prefix + "/igddesc.xml\": not sent: the scrape timeout is reached");
    EXPECT_EQ(budget.Cuts(), 2u);
    EXPECT_TRUE(sim_.Requests().empty());
  }
  {
    // A time-out before any deadline (the request's own limit) spends a
    // budget too.
    RequestBudget open;
    open.NoteTimeout();
    EXPECT_EQ(open.Cuts(), 0u) << "no deadline cut it";
    auto r = client_.Do(Request{"GET", sim_.BaseURL() + "/igddesc.xml", {}, {}, &open});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, prefix + "/igddesc.xml\": not sent: the router timed out earlier in this scrape");
    EXPECT_TRUE(sim_.Requests().empty());
  }
  {
    RequestBudget late(RequestBudget::Clock::now() - 1ms);
    auto r = client_.Do(Request{"GET", sim_.BaseURL() + "/igddesc.xml", {}, {}, &late});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, prefix + "/igddesc.xml\": not sent: the scrape timeout is reached");
    EXPECT_FALSE(late.TimedOut());
    EXPECT_TRUE(sim_.Requests().empty());
  }
  {
    // Time left: the request is sent and answered as without a budget.
    RequestBudget ample(RequestBudget::Clock::now() + 60s);
    auto r = client_.Do(Request{"GET", sim_.BaseURL() + "/igddesc.xml", {}, {}, &ample});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(ample.Spent());
    EXPECT_EQ(ample.Cuts(), 0u);
  }
}

}  // namespace
}  // namespace net
