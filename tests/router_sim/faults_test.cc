// Faults on demand: each kind does to the answer what its name says, only
// on its endpoint, and hung or endless answers end when the simulator stops.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fetch.h"
#include "router-sim/router_sim.h"

namespace {

using router_sim::FaultKind;

class Faults : public ::testing::Test {
 protected:
  // 3u << 20 is 3145728 bytes, 3 MiB; DocumentFaults expects a kLargeBody answer to be at least
  // that long.
  Faults() : sim_({.large_body_bytes = 3u << 20}) {}
  void SetUp() override { ASSERT_TRUE(sim_.Start()); }
  // Fetches a path below the simulator's base URL. The timeout is generous by default; tests of
  // hanging or endless answers pass their own limits.
  sim_test::Fetched Get(std::string_view path, long timeout_ms = 10000, std::size_t max_bytes = 0) {
    return client_.Do({.url = sim_.BaseURL() + std::string(path), .timeout_ms = timeout_ms, .max_bytes = max_bytes});
  }
  router_sim::RouterSim sim_;
  sim_test::Client client_;
};

TEST_F(Faults, DocumentFaults) {
  // Taken before a fault is set, to compare with the answer once the faults are cleared.
  const std::string normal = Get(router_sim::kIgdDescPath).body;
  struct Case {
    FaultKind kind;
    long status;
    bool well_formed;
    // An empty string is found in every body, so those rows rest on the status and on whether the
    // body is well-formed XML.
    const char* contains;
  } cases[] = {
      {FaultKind::kTruncated, 200, false, "<?xml"},
      {FaultKind::kMalformed, 200, false, "<broken"},
      {FaultKind::kNotFoundHtml, 404, false, "<html>"},
      {FaultKind::kServerErrorHtml, 500, false, "<html>"},
      {FaultKind::kEmptyDocument, 200, true, "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"></root>"},
      {FaultKind::kNonUtf8, 200, true, "encoding=\"ISO-8859-1\""},
      {FaultKind::kLargeBody, 200, true, "<deviceType>"},
      {FaultKind::kEmptyBody, 200, false, ""},
      {FaultKind::kUpnpError, 500, true, "<errorCode>501</errorCode>"},
      {FaultKind::kUnauthorizedNoChallenge, 401, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // Setting a fault replaces the one left on this path by the previous case, so nothing needs
    // clearing between cases.
    sim_.SetFault(router_sim::kIgdDescPath, {.kind = c.kind});
    sim_test::Fetched f = Get(router_sim::kIgdDescPath);
    // These faults concern the status and the body; the transfer itself completes, unlike the
    // resets tested further down.
    EXPECT_EQ(f.code, CURLE_OK);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(sim_test::XmlError(f.body).empty(), c.well_formed) << sim_test::XmlError(f.body);
    EXPECT_NE(f.body.find(c.contains), std::string::npos);
    EXPECT_EQ(Get(router_sim::kTr64DescPath).status, 200);  // other endpoints unaffected
  }
  sim_.SetFault(router_sim::kIgdDescPath, {.kind = FaultKind::kLargeBody});
  EXPECT_GE(Get(router_sim::kIgdDescPath).body.size(), 3u << 20);
  sim_.ClearFaults();
  EXPECT_EQ(Get(router_sim::kIgdDescPath).body, normal);
}

// The same kinds of fault follow the format of the endpoint: a truncated or malformed page no
// longer parses as JSON, while a large or empty document still does.
TEST_F(Faults, JsonPagesBreakTheirWay) {
  std::string sid = sim_test::LoginWithoutPassword(client_, sim_.LuaURL());
  // The page is asked for with a session ID, so the test stops here if the login brought none.
  ASSERT_NE(sid, router_sim::kNoSid);
  const std::string page = std::string(router_sim::kDataPath) + "?page=energy&sid=" + sid;
  // The overload with an error code reports bad input through ec instead of throwing, so a broken
  // page becomes a plain false.
  auto parses = [](const std::string& body) {
    boost::system::error_code ec;
    boost::json::parse(body, ec);
    return !ec;
  };
  // Shows that the page parses without a fault; otherwise a later failure to parse would say
  // nothing about the fault.
  ASSERT_TRUE(parses(Get(page).body));
  struct Case {
    FaultKind kind;
    bool parses;
  } cases[] = {{FaultKind::kTruncated, false}, {FaultKind::kMalformed, false}, {FaultKind::kEmptyDocument, true},
               {FaultKind::kLargeBody, true},  {FaultKind::kEmptyBody, false}};
  for (const Case& c : cases) {
    sim_.SetFault(router_sim::kDataPath, {.kind = c.kind});
    sim_test::Fetched f = Get(page);
    EXPECT_EQ(f.status, 200);
    EXPECT_EQ(parses(f.body), c.parses) << static_cast<int>(c.kind);
  }
  // What counts as an empty document depends on the endpoint: an empty object for the JSON page,
  // an empty SessionInfo element for the login page, and an empty root element for the device
  // description above.
  sim_.SetFault(router_sim::kDataPath, {.kind = FaultKind::kEmptyDocument});
  EXPECT_EQ(Get(page).body, "{}");
  sim_.SetFault(router_sim::kLoginPath, {.kind = FaultKind::kEmptyDocument});
  EXPECT_EQ(Get(router_sim::kLoginPath).body, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<SessionInfo></SessionInfo>\n");
}

TEST_F(Faults, LimitedFaultsWearOffAndWildcardsHitEveryPath) {
  // A limit of 2 spoils two answers, and the third is normal again without ClearFaults. The
  // wildcard set afterwards has no limit and is tried on two paths that had no fault of their own.
  sim_.SetFault(router_sim::kIgdDescPath, {.kind = FaultKind::kNotFoundHtml, .times = 2});
  EXPECT_EQ(Get(router_sim::kIgdDescPath).status, 404);
  EXPECT_EQ(Get(router_sim::kIgdDescPath).status, 404);
  EXPECT_EQ(Get(router_sim::kIgdDescPath).status, 200);
  sim_.SetFault("*", {.kind = FaultKind::kServerErrorHtml});
  EXPECT_EQ(Get(router_sim::kTr64DescPath).status, 500);
  EXPECT_EQ(Get("/hostsSCPD.xml").status, 500);
}

TEST_F(Faults, ResetEndsTheConnectionWithoutAnswer) {
  sim_.SetFault(router_sim::kIgdDescPath, {.kind = FaultKind::kReset});
  sim_test::Fetched f = Get(router_sim::kIgdDescPath);
  // curl reports a reset as a receive error and a connection closed with no data as an empty
  // reply; which of the two it sees is left open. The status stays 0 because no status line
  // arrived.
  EXPECT_TRUE(f.code == CURLE_RECV_ERROR || f.code == CURLE_GOT_NOTHING) << curl_easy_strerror(f.code);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(Get(router_sim::kTr64DescPath).status, 200);  // the server lives on
}

// The status line arrives before the connection breaks, so the status reads 200 although the
// transfer failed. A caller that looks at the status alone would take the shortened body for a
// whole one.
TEST_F(Faults, ResetMidBodyPromisesMoreThanItSends) {
  const std::string whole = Get(router_sim::kIgdDescPath).body;
  sim_.SetFault(router_sim::kIgdDescPath, {.kind = FaultKind::kResetMidBody});
  sim_test::Fetched f = Get(router_sim::kIgdDescPath);
  EXPECT_NE(f.code, CURLE_OK);
  EXPECT_EQ(f.status, 200);
  EXPECT_LT(f.body.size(), whole.size());
  EXPECT_EQ(Get(router_sim::kTr64DescPath).status, 200);
}

TEST_F(Faults, RedirectAndOwnReasonPhrase) {
  // The client hands back the 307 itself and does not follow it, which lets the test read the
  // Location header exactly as it was set.
  sim_.SetFault(router_sim::kLoginPath, {.kind = FaultKind::kRedirect, .status = 307, .location = "/elsewhere?x=1"});
  sim_test::Fetched f = Get(router_sim::kLoginPath);
  EXPECT_EQ(f.status, 307);
  EXPECT_EQ(f.Header("Location"), "/elsewhere?x=1");

  // The reason phrase holds an escape character, 0x1b; the bracket after it is no hexadecimal
  // digit and so ends the escape. Status and body must come through regardless.
  sim_.SetCustomAnswer("/odd", {.status = 503, .body = "<a/>", .reason = "Busy \x1b[2J"});
  sim_test::Fetched odd = Get("/odd");
  EXPECT_EQ(odd.status, 503);
  EXPECT_EQ(odd.body, "<a/>");
}

TEST(Reboot, EndsSessionsAndBlockTimeOnTheSamePort) {
  // With a limit of 1, the single failed login below is enough to start a block time.
  router_sim::RouterSim sim({.failed_logins_before_block = 1});
  ASSERT_TRUE(sim.Start());
  const int port = sim.Port();
  sim_test::Client client;
  ASSERT_NE(sim_test::LoginWithoutPassword(client, sim.LuaURL()), "");
  EXPECT_EQ(sim.ActiveSids().size(), 1u);
  // A failed login blocks.
  client.Do({.url = sim.LuaURL() + "/login_sid.lua?response=0-00&user=x"});
  // Asks the login page anew at each call. Comparing the whole list with one "0" demands exactly
  // one BlockTime element, so a page without it does not pass for an unblocked one.
  const auto block_time = [&] {
    return sim_test::XmlTexts(client.Do({.url = sim.LuaURL() + "/login_sid.lua"}).body, "BlockTime");
  };
  EXPECT_NE(block_time(), std::vector<std::string>{"0"});

  // The session and the block time are both in force at this point, so finding neither afterwards
  // is the work of the reboot.
  sim.Reboot();
  EXPECT_TRUE(sim.ActiveSids().empty());
  EXPECT_EQ(block_time(), std::vector<std::string>{"0"});
  EXPECT_EQ(sim.Port(), port);

  // Down and up again on the same port.
  sim.Stop();
  // Shows that nothing answers while stopped. The second Start must then take the earlier port
  // again, as the URLs clients hold contain it.
  EXPECT_NE(client.Do({.url = sim.BaseURL() + "/igddesc.xml"}).code, CURLE_OK);
  ASSERT_TRUE(sim.Start());
  EXPECT_EQ(sim.Port(), port);
  EXPECT_EQ(client.Do({.url = sim.BaseURL() + "/igddesc.xml"}).status, 200);
}

TEST_F(Faults, EndlessBodyNeverEnds) {
  sim_.SetFault(router_sim::kIgdDescPath, {.kind = FaultKind::kEndlessBody});
  // The limit is 8u << 20, 8388608 bytes. Reaching it makes the client refuse more data, which
  // curl reports as a write error; had the body merely stalled, the 10 s timeout would have given
  // a different code.
  sim_test::Fetched f = Get(router_sim::kIgdDescPath, 10000, 8u << 20);
  EXPECT_EQ(f.code, CURLE_WRITE_ERROR);  // our limit stopped it
  EXPECT_GE(f.body.size(), 8u << 20);
  EXPECT_EQ(f.status, 200);
}

TEST_F(Faults, LatencyDelaysTheAnswer) {
  // No kind is named, so the answer stays a normal 200 and is just late. Only the lower bound is
  // checked, as a busy machine may take longer than 150 ms.
  sim_.SetFault(router_sim::kIgdDescPath, {.latency = std::chrono::milliseconds(150)});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(router_sim::kIgdDescPath).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
}

TEST_F(Faults, HangHoldsConcurrentRequestsUntilClearedOrStopped) {
  sim_.SetFault(router_sim::kIgdDescPath, {.kind = FaultKind::kHang});
  // The short timeout shows that no answer comes. This request is recorded too, which is why the
  // waits below count to 2 and then to 3.
  EXPECT_EQ(Get(router_sim::kIgdDescPath, 200).code, CURLE_OPERATION_TIMEDOUT);

  // Runs beside the test with a client of its own, so that client_ is not shared between threads.
  // The timeout of 60 s is long enough that the release, and not the clock, should end the
  // request.
  auto pending = std::async(std::launch::async, [&] {
    sim_test::Client other;
    return other.Do({.url = sim_.BaseURL() + std::string(router_sim::kIgdDescPath), .timeout_ms = 60000});
  });
  // The hung answer is released by the change of faults.
  while (sim_.Requests().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Must come after the wait: if the faults were cleared before the request arrived, it would get
  // its 200 without ever having hung.
  sim_.ClearFaults();
  sim_test::Fetched released = pending.get();
  EXPECT_EQ(released.status, 200) << curl_easy_strerror(released.code);

  sim_.SetFault(router_sim::kIgdDescPath, {.kind = FaultKind::kHang});
  pending = std::async(std::launch::async, [&] {
    sim_test::Client other;
    return other.Do({.url = sim_.BaseURL() + std::string(router_sim::kIgdDescPath), .timeout_ms = 60000});
  });
  while (sim_.Requests().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  sim_.Stop();
  // How the request ends when the simulator stops is left open; what matters is that it did not
  // have to sit out its 60 s.
  EXPECT_NE(pending.get().code, CURLE_OPERATION_TIMEDOUT);
}

// One client's two requests go over one kept connection and count once; a second client opens
// another, which makes two.
TEST(Connections, CountedPerAcceptedConnection) {
  router_sim::RouterSim sim;
  ASSERT_TRUE(sim.Start());
  {
    sim_test::Client a;
    a.Do({.url = sim.BaseURL() + "/igddesc.xml"});
    a.Do({.url = sim.BaseURL() + "/tr64desc.xml"});
    EXPECT_EQ(sim.ConnectionsAccepted(), 1u);
    sim_test::Client b;
    b.Do({.url = sim.BaseURL() + "/igddesc.xml"});
    EXPECT_EQ(sim.ConnectionsAccepted(), 2u);
  }
}

// Two of the first router's requests and one of the second's under way
// at once: the most for one router is two.
TEST(Connections, MostRequestsAtOnceToOneRouter) {
  router_sim::Options o;
  o.more_routers = {{"127.0.0.2", "", ""}};
  router_sim::RouterSim sim(o);
  ASSERT_TRUE(sim.Start());
  const std::vector<std::string> urls = sim.BaseURLs();
  // Hanging answers keep the three requests under way together; answered at once, they might not
  // overlap and the peak would depend on timing.
  sim.SetFault(router_sim::kIgdDescPath, {.kind = FaultKind::kHang});
  std::vector<std::future<sim_test::Fetched>> pending;
  for (const std::string& url : {urls[0], urls[0], urls[1]}) {
    // The URL is captured by value, for the loop's reference and its list may be gone before the
    // thread reads it.
    pending.push_back(std::async(std::launch::async, [url] {
      return sim_test::Client().Do({.url = url + std::string(router_sim::kIgdDescPath), .timeout_ms = 60000});
    }));
  }
  // Bounds the wait to 30 s, so a request that fails to arrive makes the test fail instead of
  // blocking it for good.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (sim.Requests().size() < 3 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  sim.ClearFaults();
  for (auto& p : pending) EXPECT_EQ(p.get().status, 200);
  // Read after the requests have ended, so it is the peak and not the current number. The first
  // router had two and the second one: the larger is 2, where a sum over the routers would be 3.
  EXPECT_EQ(sim.MostRequestsAtOnce(), 2);
}

}  // namespace
