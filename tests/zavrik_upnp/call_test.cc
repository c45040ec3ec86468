/*
 * Exercises SOAP action calls against an in-process simulated router: digest authentication, the
 * error texts of refused or broken answers, the decoding of results and the exact request sent. A
 * test first loads the service model, which also gives it a new client, then looks up an action
 * and calls it. What the client did is read back from the simulator's request log and its count of
 * 401 answers. Since both also cover earlier traffic, tests clear the log right before the calls
 * they want to count. Several tests call a second service afterwards, to see whether the client
 * still remembers a challenge.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include "router-sim/router_sim.h"
#include "zavrik_upnp/client.h"
#include "zavrik_upnp/soap.h"
#include "zavrik_upnp/model.h"

namespace zavrik_upnp {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kDeviceInfo[] = "urn:dslforum-org:service:DeviceInfo:1";
constexpr char kWanCommon[] = "urn:dslforum-org:service:WANCommonInterfaceConfig:1";

constexpr char kUser[] = "admin";
constexpr char kPassword[] = "s3cret";

// A simulated router that asks for digest authentication, and its model as
// loaded with the given credentials.
class CallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_sim::Options o;
    o.username = kUser;
    o.password = kPassword;
    sim_ = std::make_unique<router_sim::RouterSim>(o);
    ASSERT_TRUE(sim_->Start());
  }

  // The model, and a client with that account (and a digest state of its
  // own) for calls on it.
  std::shared_ptr<const Root> Load(std::string_view user = kUser, std::string_view password = kPassword) {
    // A new Client replaces the previous one, so remembered challenges and counts do not carry
    // over from one Load to the next within a test.
    client_ = std::make_unique<Client>(
        net::HttpClient(), sim_->BaseURL(), std::make_shared<const net::Credentials>(net::Credentials{std::string(user), std::string(password)}));
    // Loading also succeeds with a wrong password or an empty account, which several tests rely
    // on: only their later calls meet the digest check. On failure the caller gets null and has to
    // stop there.
    auto root = client_->LoadServices();
    EXPECT_TRUE(root) << root.error().message;
    return root ? *root : nullptr;
  }

  // Both names must exist in the model, because the results of find are dereferenced without a
  // check. The reference points into the model, so the caller has to keep root alive while using
  // it.
  static const Action& Get(const Root& root, std::string_view type, std::string_view action) {
    return root.Services.find(type)->second->Actions.find(action)->second;
  }

  // The SOAP requests the simulator received, in order.
  std::vector<router_sim::LoggedRequest> Posts() {
    // Keeping only POST drops the requests that load the descriptions, so indexes and sizes in the
    // tests count action calls alone.
    std::vector<router_sim::LoggedRequest> out;
    for (auto& r : sim_->Requests()) {
      if (r.method == "POST") out.push_back(std::move(r));
    }
    return out;
  }

  // Fixes the answer for one service's control path. Other services keep their normal behaviour,
  // which lets a test break DeviceInfo and then probe the client through WANCommonInterfaceConfig.
  void Answer(std::string_view type, int status, std::string body,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    router_sim::CustomAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    sim_->SetCustomAnswer(sim_->ControlPath(type), std::move(a));
  }

  std::unique_ptr<router_sim::RouterSim> sim_;
  std::unique_ptr<Client> client_;
};

// The fields of a digest Authorization value that tell requests apart.
struct DigestFields {
  std::string uri, nonce, nc, cnonce;
};

// Reads the fields by searching for the name with a separator in front; without it, "nonce=" would
// also be found inside "cnonce=". The form with a comma is tried first, then a plain space for the
// parameter right after the scheme word. A field that is absent comes back empty.
DigestFields Parse(std::string_view h) {
  auto field = [&](std::string_view name) -> std::string {
    std::string key = std::string(name) + "=";
    std::size_t at = h.find(", " + key);
    at = at == std::string_view::npos ? h.find(" " + key) : at;
    if (at == std::string_view::npos) return {};
    at = h.find('=', at) + 1;
    // For uri="/a" the opening quote is at 4 and the closing one at 7, so two characters from 5 on
    // are taken: /a.
    if (h[at] == '"') return std::string(h.substr(at + 1, h.find('"', at + 1) - at - 1));
    // An unquoted value such as nc runs to the next comma. If it is the last one, find gives npos
    // and substr stops at the end of the header.
    return std::string(h.substr(at, h.find(',', at) - at));
  };
  return {field("uri"), field("nonce"), field("nc"), field("cnonce")};
}

TEST_F(CallTest, OneChallengeThenAnAuthorizationOfItsOwnForEveryRequest) {
  auto root = Load();
  ASSERT_TRUE(root);
  sim_->ClearRequests();

  // The two services alternate so that an Authorization reused from the previous call would name
  // the wrong control URL.
  const std::pair<const char*, const char*> calls[] = {
      {kDeviceInfo, "GetInfo"}, {kWanCommon, "GetCommonLinkProperties"}, {kDeviceInfo, "GetInfo"},
      {kWanCommon, "GetTotalBytesSent"}};
  for (auto [type, action] : calls) {
    auto r = client_->Call(Get(*root, type, action));
    ASSERT_TRUE(r) << action << ": " << r.error().message;
  }
  EXPECT_EQ(sim_->UnauthorizedAnswered(), 1u);
  auto posts = Posts();
  // Four calls make five requests: the first is sent bare, refused with a challenge and sent again
  // with an Authorization.
  ASSERT_EQ(posts.size(), 5u);
  EXPECT_EQ(posts[0].Header("Authorization"), "");
  std::set<std::string> cnonces;
  for (std::size_t i = 1; i < posts.size(); ++i) {
    DigestFields f = Parse(posts[i].Header("Authorization"));
    EXPECT_EQ(f.uri, posts[i].path) << i;  // computed for its own control URL
    EXPECT_EQ(f.nonce, Parse(posts[1].Header("Authorization")).nonce) << i;
    // Eight hex digits and the terminating zero. The index doubles as the expected count, since
    // posts[0] is the bare request: posts[1] carries 00000001 and posts[4] carries 00000004.
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", static_cast<unsigned>(i));
    EXPECT_EQ(f.nc, nc) << i;
    cnonces.insert(f.cnonce);
  }
  EXPECT_EQ(cnonces.size(), 4u);
}

TEST_F(CallTest, ARouterThatRotatesItsNonceIsFollowed) {
  router_sim::Options o;
  o.username = kUser;
  o.password = kPassword;
  o.nonce_uses = 3;
  // The fixture's simulator is replaced before Load, so the client is built with the address of
  // the one that limits nonce uses.
  sim_ = std::make_unique<router_sim::RouterSim>(o);
  ASSERT_TRUE(sim_->Start());
  // Time stands still during the nine calls, so only the number of uses can wear out a nonce.
  sim_->FreezeClock(router_sim::Clock::now());
  auto root = Load();
  ASSERT_TRUE(root);
  const Action& info = Get(*root, kDeviceInfo, "GetInfo");
  const Action& wan = Get(*root, kWanCommon, "GetCommonLinkProperties");

  // Three uses per nonce: every fourth authorized request meets a new one
  // (stale), and counts start over under it.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(client_->Call((i % 2 ? wan : info))) << i;
  EXPECT_EQ(sim_->UnauthorizedAnswered(), 3u);  // the first, then one per used-up nonce
  std::vector<std::string> ncs;
  std::set<std::string> nonces;
  for (const auto& p : Posts()) {
    if (p.Header("Authorization").empty()) continue;
    DigestFields f = Parse(p.Header("Authorization"));
    ncs.push_back(f.nc);
    nonces.insert(f.nonce);
  }
  EXPECT_EQ(nonces.size(), 3u);
  // Nine calls give eleven authorized requests. Calls 1 to 3 use counts 1 to 3; call 4 sends count
  // 4, is refused and succeeds with count 1 under the new nonce. Calls 5 and 6 use 2 and 3, call 7
  // repeats the pattern of call 4, and calls 8 and 9 end with 2 and 3.
  EXPECT_EQ(ncs, (std::vector<std::string>{"00000001", "00000002", "00000003", "00000004", "00000001",
                                           "00000002", "00000003", "00000004", "00000001", "00000002",
                                           "00000003"}));

  // A nonce that expires with time is followed the same way.
  sim_->ClearRequests();
  sim_->AdvanceClock(std::chrono::seconds(300));
  ASSERT_TRUE(client_->Call(info));
  // ClearRequests has also set this counter back, so it shows one new refusal and not four in all.
  // The call after it goes through on the new nonce and leaves the counter at one.
  EXPECT_EQ(sim_->UnauthorizedAnswered(), 1u);
  ASSERT_TRUE(client_->Call(wan));
  EXPECT_EQ(sim_->UnauthorizedAnswered(), 1u);
}

TEST_F(CallTest, ConcurrentCallsNeverReuseACount) {
  auto root = Load();
  ASSERT_TRUE(root);
  sim_->ClearRequests();
  // One call before the threads start gets the challenge remembered. Otherwise several threads
  // could each send a bare request and be refused, and the count of one below would not hold.
  ASSERT_TRUE(client_->Call(Get(*root, kDeviceInfo, "GetInfo")));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const Action& a = t % 2 ? Get(*root, kDeviceInfo, "GetInfo") : Get(*root, kWanCommon, "GetCommonLinkProperties");
      // Adds one for a success and nothing for a failure; the total is checked after the threads
      // have been joined.
      for (int i = 0; i < 5; ++i) ok += client_->Call(a).has_value();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
  // The router refuses a count it has seen: one challenge served all.
  EXPECT_EQ(sim_->UnauthorizedAnswered(), 1u);
  std::set<std::string> counts;
  for (const auto& p : Posts()) {
    if (!p.Header("Authorization").empty()) counts.insert(Parse(p.Header("Authorization")).nc);
  }
  // One call up front and 8 times 5 from the threads make 41. A count used twice would collapse in
  // the set and leave fewer.
  EXPECT_EQ(counts.size(), 41u);
}

TEST_F(CallTest, SecondUnauthorizedIsNotAnswered) {
  auto root = Load(kUser, "wrong");
  ASSERT_TRUE(root);
  sim_->ClearRequests();
  auto r = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "GetInfo: Unauthorized (401)");
  EXPECT_EQ(r.error().kind, util::ErrorKind::kUnauthenticated);  // fresh credentials refused
  // The bare request and one attempt with an Authorization. The second 401 is final, so a wrong
  // password does not lead to a loop of retries.
  EXPECT_EQ(Posts().size(), 2u);
}

TEST_F(CallTest, UnauthorizedWithoutCredentialsOrChallenge) {
  struct Case {
    const char* user;
    const char* password;
    bool challenge;
  } cases[] = {
      {"", kPassword, true},
      {kUser, "", true},
      {"", "", true},
      {kUser, kPassword, false},
  };
  for (const auto& c : cases) {
    auto root = Load(c.user, c.password);
    ASSERT_TRUE(root);
    sim_->ClearFaults();
    sim_->ExpireNonces();
    // The account is complete in this case, but a 401 without a challenge gives no nonce to
    // compute from, so it ends in the same error as a missing user name or password.
    if (!c.challenge) sim_->SetFault("*", {router_sim::FaultKind::kUnauthorizedNoChallenge});
    sim_->ClearRequests();
    auto r = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
    ASSERT_FALSE(r) << c.user << "/" << c.password;
    EXPECT_EQ(r.error().message, "GetInfo: Unauthorized, but no username and password given");
    EXPECT_EQ(r.error().kind, util::ErrorKind::kOther);
    // With nothing to answer the challenge with, the request is not repeated.
    EXPECT_EQ(Posts().size(), 1u);
  }
}

TEST_F(CallTest, FailedComputationClearsTheCachedValue) {
  auto root = Load();
  ASSERT_TRUE(root);
  ASSERT_TRUE(client_->Call(Get(*root, kDeviceInfo, "GetInfo")));  // something is cached now

  // The remembered challenge is refused by an answer that cannot be used: first another scheme,
  // then a digest whose only qop is auth-int.
  Answer(kDeviceInfo, 401, "", {{"WWW-Authenticate", "Basic realm=\"x\""}});
  auto r = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "GetInfo: WWW-Authentication header is not Digest: 'Basic realm=\"x\"'");

  Answer(kDeviceInfo, 401, "", {{"WWW-Authenticate", "Digest realm=\"x\", nonce=\"n\", qop=\"auth-int\""}});
  r = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "GetInfo: digest qop not supported: auth-int != auth");

  // The other service has no fixed answer. Its first request shows whether the old challenge
  // survived, so the outcome of the call itself does not matter.
  sim_->ClearRequests();
  (void)client_->Call(Get(*root, kWanCommon, "GetCommonLinkProperties"));
  auto posts = Posts();
  ASSERT_GE(posts.size(), 1u);
  EXPECT_EQ(posts[0].Header("Authorization"), "");
}

TEST_F(CallTest, AChallengeThatCannotBeAnsweredIsAnErrorAndNotRemembered) {
  // The limit applies to the whole header value, not to the nonce alone: 25 characters before it,
  // 90000 in it and 13 after it make the 90038 that the message reports.
  const std::string huge = "Digest realm=\"x\", nonce=\"" + std::string(90000, 'n') + "\", qop=\"auth\"";
  struct Case {
    std::string challenge;
    std::string want;
  } cases[] = {
      {huge, "GetInfo: digest challenge of " + std::to_string(huge.size()) + " bytes, more than 4096"},
      // A realm or nonce that would add parameters to the Authorization.
      {"Digest realm=\"x\" uri=\"/other\", nonce=\"n\", qop=\"auth\"",
       "GetInfo: digest realm not supported: \"x\\\" uri=\\\"/other\" holds a double quote, a backslash or a "
       "control character"},
      {"Digest realm=\"x\", nonce=\"n\\\", qop=auth\", qop=\"auth\"",
       "GetInfo: digest nonce not supported: \"n\\\\\" holds a double quote, a backslash or a control character"},
  };
  for (const Case& c : cases) {
    auto root = Load();
    ASSERT_TRUE(root);
    sim_->ClearCustomAnswers();
    ASSERT_TRUE(client_->Call(Get(*root, kDeviceInfo, "GetInfo")));  // a challenge is remembered now

    Answer(kDeviceInfo, 401, "", {{"WWW-Authenticate", c.challenge}});
    auto r = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
    ASSERT_FALSE(r);
    // The offending value is shown quoted and escaped. The nonce is read as n and one backslash,
    // which the message prints as two.
    EXPECT_EQ(r.error().message, c.want);
    EXPECT_EQ(r.error().kind, util::ErrorKind::kOther);

    // The healthy router: the next call starts without an Authorization and
    // meets an ordinary challenge.
    sim_->ClearCustomAnswers();
    sim_->ClearRequests();
    ASSERT_TRUE(client_->Call(Get(*root, kWanCommon, "GetCommonLinkProperties")));
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 2u) << c.want;
    EXPECT_EQ(posts[0].Header("Authorization"), "");
    // An ordinary header is far shorter than this bound, so nothing of the 90000-character nonce
    // can have been carried over.
    EXPECT_LT(posts[1].Header("Authorization").size(), 400u);
  }
}

// A user name that would end the quoted username of the Authorization (or
// the header) is refused before any request carries it, and not shown.
TEST_F(CallTest, AUserNameThatCannotBeSentIsRefusedUnshown) {
  // A double quote, a backslash, a line break and the DEL control character, each placed in an
  // otherwise plain name.
  for (const char* user : {"ad\"min", "ad\\min", "admin\r\nX-Injected: 1", "admin\x7f"}) {
    auto root = Load(user, kPassword);
    ASSERT_TRUE(root);
    sim_->ExpireNonces();
    sim_->ClearRequests();
    // Two calls leave one logged request in all: the first meets the challenge and stops there,
    // the second fails before anything is sent.
    for (int call = 0; call < 2; ++call) {
      auto r = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "GetInfo: digest user name holds a double quote, a backslash or a control character");
    }
    auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);  // the first, unauthorized; none carries the name
    EXPECT_EQ(posts[0].Header("Authorization"), "");
  }
}

TEST_F(CallTest, ARefusalOtherThan401ForgetsTheChallenge) {
  auto root = Load();
  ASSERT_TRUE(root);
  const Action& info = Get(*root, kDeviceInfo, "GetInfo");
  const Action& wan = Get(*root, kWanCommon, "GetCommonLinkProperties");
  // The statuses 400, 403, 413 and 431 and a reset connection make the client drop the challenge;
  // after 404, 500 and 503 it is kept and used for the next call.
  struct Case {
    const char* what;
    int status;  // 0: the connection is reset instead
    bool forgotten;
  } cases[] = {
      {"bad request", 400, true},          {"forbidden", 403, true},
      {"header fields too large", 431, true}, {"request too large", 413, true},
      {"connection reset", 0, true},       {"no such control URL", 404, false},
      {"action failed", 500, false},       {"unavailable", 503, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(client_->Call(info)) << c.what;  // a challenge is remembered
    if (c.status == 0) {
      // Twice: the HTTP client sends a request again once when a kept-alive
      // connection turns out dead.
      sim_->SetFault(sim_->ControlPath(kDeviceInfo), {router_sim::FaultKind::kReset, {}, 501, 2});
    } else {
      Answer(kDeviceInfo, c.status, c.status == 500 ? "<html/>" : "");
    }
    EXPECT_FALSE(client_->Call(info)) << c.what;
    sim_->ClearCustomAnswers();
    sim_->ClearFaults();
    // Cleared after the failing call, so that the log and the 401 counter describe only the probe
    // on the other service. A forgotten challenge shows as a bare first request and one 401, a
    // kept one as neither.
    sim_->ClearRequests();
    ASSERT_TRUE(client_->Call(wan)) << c.what;
    EXPECT_EQ(Posts().front().Header("Authorization").empty(), c.forgotten) << c.what;
    EXPECT_EQ(sim_->UnauthorizedAnswered(), c.forgotten ? 1u : 0u) << c.what;
  }
}

// Both arguments are inserted as they are, without escaping. That lets detail hold markup, but
// text with special characters has to be passed already escaped.
std::string Fault(std::string_view fault_string, std::string_view detail) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
         "<faultcode>s:Client</faultcode><faultstring>" +
         std::string(fault_string) + "</faultstring><detail>" + std::string(detail) +
         "</detail></s:Fault></s:Body></s:Envelope>";
}

TEST_F(CallTest, ErrorTextsOfTheFinalAnswer) {
  auto root = Load("", "");  // answers are fixed here: no challenge involved
  ASSERT_TRUE(root);
  const std::string upnp_error =
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>714</errorCode>"
      "<errorDescription>NoSuchEntryInArray</errorDescription></UPnPError>";
  // A status other than 200 yields a text that starts with the action name, while a 200 whose body
  // cannot be decoded yields the bare decoding error. Status 299 has no reason phrase, hence the
  // two spaces. The value -3 fails because NewUpTime is read as an unsigned number.
  struct Case {
    int status;
    std::string body;
    const char* want;
    bool prefix = false;
  } cases[] = {
      {404, "<html>nope</html>", "GetInfo: Not Found (404)"},
      {503, "", "GetInfo: Service Unavailable (503)"},
      {299, "", "GetInfo:  (299)"},
      {302, "", "GetInfo: Found (302)"},  // a redirect without Location is an answer of its own
      {500, Fault("UPnPError", upnp_error), "GetInfo: SAOPFault: UPnPError 714 (NoSuchEntryInArray)"},
      {500, Fault("Server busy", ""), "GetInfo: SAOPFault: Server busy"},
      {500, "<html><body>Internal error<br></body></html>", "GetInfo: error decoding SOAPFault: ", true},
      {500, "", "GetInfo: error decoding SOAPFault: XML syntax error on line 1: no element found"},
      {200, "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><NewUpTime>",
       "XML syntax error on line 1: no element found"},
      {200, "<r><NewUpTime><x/>12</NewUpTime></r>", "invalid SOAP response"},
      {200, "<r><NewUpTime>-3</NewUpTime></r>", "parsing \"-3\": invalid syntax"},
  };
  for (const auto& c : cases) {
    Answer(kDeviceInfo, c.status, c.body);
    auto r = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
    ASSERT_FALSE(r) << c.status << " " << c.body;
    // Only the start is compared here, which leaves the XML parser's own description of the broken
    // markup open.
    if (c.prefix) {
      EXPECT_THAT(r.error().message, StartsWith(c.want));
    } else {
      EXPECT_EQ(r.error().message, c.want);
    }
  }
}

TEST_F(CallTest, SuccessfulAnswers) {
  auto root = Load("", "");
  ASSERT_TRUE(root);
  // An empty body and an empty SOAP body both count as success without values. The last case has
  // no envelope at all: the result elements are still found by their names.
  struct Case {
    std::string body;
    std::size_t entries;
  } cases[] = {
      {"", 0},
      {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/></s:Envelope>", 0},
      {"<a><NewUpTime>77</NewUpTime><NewSerialNumber>X</NewSerialNumber></a>", 2},
  };
  for (const auto& c : cases) {
    Answer(kDeviceInfo, 200, c.body);
    auto r = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
    ASSERT_TRUE(r) << c.body << ": " << r.error().message;
    EXPECT_EQ(r->size(), c.entries) << c.body;
  }
  Answer(kDeviceInfo, 200, "<a><NewUpTime>77</NewUpTime></a>");
  auto r = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
  ASSERT_TRUE(r);
  // Keyed by the state variable, not the argument.
  EXPECT_EQ(r->begin()->first, Get(*root, kDeviceInfo, "GetInfo").ArgumentMap.at("NewUpTime")->RelatedStateVariable);
  EXPECT_EQ(r->begin()->second, util::Value(std::uint64_t{77}));
}

TEST_F(CallTest, RequestAsSent) {
  auto root = Load("", "");
  ASSERT_TRUE(root);
  sim_->ClearRequests();
  // The argument packs the characters that need care in XML into one value, together with a byte
  // that is not valid UTF-8. Only the request matters, so the result of the call is dropped.
  const Action& a = Get(*root, kDeviceInfo, "GetInfo");
  (void)client_->Call(a, ActionArgument{"NewIndex", std::string("a&b\n<\xFF>")});
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  const auto& p = posts[0];
  EXPECT_EQ(p.path, sim_->ControlPath(kDeviceInfo));
  EXPECT_EQ(p.Header("SOAPAction"), std::string(kDeviceInfo) + "#GetInfo");
  EXPECT_EQ(p.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(p.Header("Content-Length"), std::to_string(p.body.size()));
  EXPECT_EQ(p.Header("Transfer-Encoding"), "");
  EXPECT_EQ(p.Header("Expect"), "");
  // This ties the sent body to the builder function, which would agree with itself even if its
  // escaping changed; the literal text in the next check pins that down.
  EXPECT_EQ(p.body, createCallHTTPRequest(sim_->BaseURL(), a, ActionArgument{"NewIndex", std::string("a&b\n<\xFF>")})->body);
  EXPECT_THAT(p.body, HasSubstr("<NewIndex>a&amp;b&#xA;&lt;\xEF\xBF\xBD&gt;</NewIndex>"));
}

// A control URL that makes the joined URL name another host: the call is
// not sent, so the remembered challenge's Authorization goes nowhere else.
TEST_F(CallTest, AControlUrlLeadingElsewhereIsNotCalled) {
  router_sim::RouterSim elsewhere;
  ASSERT_TRUE(elsewhere.Start());
  const std::string evil = "@127.0.0.1:" + std::to_string(elsewhere.Port()) + "/upnp/control/deviceinfo";
  router_sim::CustomAnswer desc;
  desc.body = "<root><device><serviceList>"
              "<service><serviceType>" + std::string(kDeviceInfo) + "</serviceType><controlURL>/upnp/control/deviceinfo</controlURL>"
              "<SCPDURL>/deviceinfoSCPD.xml</SCPDURL></service>"
              "<service><serviceType>urn:evil</serviceType><controlURL>" + evil + "</controlURL>"
              "<SCPDURL>/deviceinfoSCPD.xml</SCPDURL></service></serviceList></device></root>";
  // Has to be in place before Load, which builds the model from this description. Both services
  // name the same SCPD, so GetInfo exists under each.
  sim_->SetCustomAnswer("/tr64desc.xml", desc);
  auto root = Load();
  ASSERT_TRUE(root);
  auto good = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
  ASSERT_TRUE(good) << good.error().message;  // the challenge is remembered
  auto r = client_->Call(Get(*root, "urn:evil", "GetInfo"));
  ASSERT_FALSE(r);
  // The joined URL reads as user information "127.0.0.1:PORT", hidden.
  EXPECT_EQ(r.error().message, "Post \"http://127.0.0.1:xxxxx" + evil +
                                   "\": not sent: it leads elsewhere than the router at " + sim_->BaseURL());
  // The second simulator has seen no request of any kind, not even one without an Authorization.
  EXPECT_TRUE(elsewhere.Requests().empty());
}

// Answers are bounded, and what the router writes into a fault reaches the
// error text escaped and cut.
TEST_F(CallTest, OversizedAndHostileFaults) {
  auto root = Load("", "");
  ASSERT_TRUE(root);
  const std::string url = sim_->BaseURL() + sim_->ControlPath(kDeviceInfo);
  // 2 << 20 is 2 MiB of text, over the 1 MiB limit for a body. The call fails while reading the
  // answer, so the error names the URL and nothing of the fault.
  Answer(kDeviceInfo, 500,
         Fault("UPnPError", "<UPnPError><errorCode>1</errorCode><errorDescription>" + std::string(2 << 20, 'x') +
                                "</errorDescription></UPnPError>"));
  auto huge = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "Post \"" + url + "\": answer body larger than 1 MiB");

  // 600000 bytes stay below 1 MiB, so the fault is decoded. The description is then cut to 4096
  // bytes and its full length is given.
  Answer(kDeviceInfo, 500,
         Fault("UPnPError", "<UPnPError><errorCode>1</errorCode><errorDescription>" + std::string(600'000, 'y') +
                                "</errorDescription></UPnPError>"));
  auto large = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message, "GetInfo: SAOPFault: UPnPError 1 (" + std::string(4096, 'y') +
                                       "... [cut, 600000 bytes in all])");

  // The character references decode to a real line break, and C2 9B is the UTF-8 form of the
  // control character U+009B. Both appear escaped, so the text stays on one line. The literal is
  // split because the 2 would otherwise be read as part of the hex escape.
  Answer(kDeviceInfo, 500,
         Fault("UPnPError", "<UPnPError><errorCode>1</errorCode><errorDescription>done&#13;&#10;GetInfo: forged "
                            "\xc2\x9b" "2J</errorDescription></UPnPError>"));
  auto forged = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().message, "GetInfo: SAOPFault: UPnPError 1 (done\\r\\nGetInfo: forged \\u009b2J)");
}

TEST_F(CallTest, TransportErrorIsUnchanged) {
  auto root = Load();
  ASSERT_TRUE(root);
  std::string url = sim_->BaseURL() + sim_->ControlPath(kDeviceInfo);
  // Stopped only after Load, so the model is complete and the call itself is what fails to
  // connect.
  sim_->Stop();
  auto r = client_->Call(Get(*root, kDeviceInfo, "GetInfo"));
  ASSERT_FALSE(r);
  // The rest of the message depends on the system's connection error, so only the method and URL
  // are compared. Unlike refused calls, it has no action name in front.
  EXPECT_THAT(r.error().message, StartsWith("Post \"" + url + "\": "));
}

}  // namespace
}  // namespace zavrik_upnp
