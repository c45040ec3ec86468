#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "router-sim/router_sim.h"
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

  std::shared_ptr<const Root> Load(std::string_view user = kUser, std::string_view password = kPassword) {
    auto root = LoadServices(sim_->BaseURL(), user, password);
    EXPECT_TRUE(root) << root.error().message;
    return root ? *root : nullptr;
  }

  static const Action& Get(const Root& root, std::string_view type, std::string_view action) {
    return root.Services.find(type)->second->Actions.find(action)->second;
  }

  // The SOAP requests the simulator received, in order.
  std::vector<router_sim::LoggedRequest> Posts() {
    std::vector<router_sim::LoggedRequest> out;
    for (auto& r : sim_->Requests()) {
      if (r.method == "POST") out.push_back(std::move(r));
    }
    return out;
  }

  void Answer(std::string_view type, int status, std::string body,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
    router_sim::CustomAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.headers = std::move(headers);
    sim_->SetCustomAnswer(sim_->ControlPath(type), std::move(a));
  }

  std::unique_ptr<router_sim::RouterSim> sim_;
};

TEST_F(CallTest, ChallengeAnsweredOnceThenCachedForOtherServices) {
  auto root = Load();
  ASSERT_TRUE(root);
  sim_->ExpireNonces();  // whatever an earlier test left cached is refused
  sim_->ClearRequests();

  auto info = Get(*root, kDeviceInfo, "GetInfo").Call();
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_FALSE(info->empty());
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].Header("Authorization").substr(0, 7), "Digest ");
  EXPECT_THAT(std::string(posts[1].Header("Authorization")),
              HasSubstr("uri=\"" + sim_->ControlPath(kDeviceInfo) + "\""));
  const std::string cached(posts[1].Header("Authorization"));

  sim_->ClearRequests();
  auto wan = Get(*root, kWanCommon, "GetCommonLinkProperties").Call();
  ASSERT_TRUE(wan) << wan.error().message;
  posts = Posts();
  ASSERT_GE(posts.size(), 1u);
  // The value computed for DeviceInfo goes with the other service's first request.
  EXPECT_EQ(posts[0].Header("Authorization"), cached);
}

TEST_F(CallTest, ConcurrentCallsShareTheCachedValue) {
  auto root = Load();
  ASSERT_TRUE(root);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const Action& a = t % 2 ? Get(*root, kDeviceInfo, "GetInfo") : Get(*root, kWanCommon, "GetCommonLinkProperties");
      for (int i = 0; i < 5; ++i) ok += a.Call().has_value();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

TEST_F(CallTest, SecondUnauthorizedIsNotAnswered) {
  auto root = Load(kUser, "wrong");
  ASSERT_TRUE(root);
  sim_->ClearRequests();
  auto r = Get(*root, kDeviceInfo, "GetInfo").Call();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "GetInfo: Unauthorized (401)");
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
    if (!c.challenge) sim_->SetFault("*", {router_sim::FaultKind::kUnauthorizedNoChallenge});
    sim_->ClearRequests();
    auto r = Get(*root, kDeviceInfo, "GetInfo").Call();
    ASSERT_FALSE(r) << c.user << "/" << c.password;
    EXPECT_EQ(r.error().message, "GetInfo: Unauthorized, but no username and password given");
    EXPECT_EQ(Posts().size(), 1u);
  }
}

TEST_F(CallTest, FailedComputationClearsTheCachedValue) {
  auto root = Load();
  ASSERT_TRUE(root);
  ASSERT_TRUE(Get(*root, kDeviceInfo, "GetInfo").Call());  // something is cached now

  Answer(kDeviceInfo, 401, "", {{"WWW-Authenticate", "Basic realm=\"x\""}});
  auto r = Get(*root, kDeviceInfo, "GetInfo").Call();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "GetInfo: WWW-Authentication header is not Digest: 'Basic realm=\"x\"'");

  Answer(kDeviceInfo, 401, "", {{"WWW-Authenticate", "Digest realm=\"x\", nonce=\"n\", qop=\"auth-int\""}});
  r = Get(*root, kDeviceInfo, "GetInfo").Call();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "GetInfo: digest qop not supported: auth-int != auth");

  sim_->ClearRequests();
  (void)Get(*root, kWanCommon, "GetCommonLinkProperties").Call();
  auto posts = Posts();
  ASSERT_GE(posts.size(), 1u);
  EXPECT_EQ(posts[0].Header("Authorization"), "");
}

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
    auto r = Get(*root, kDeviceInfo, "GetInfo").Call();
    ASSERT_FALSE(r) << c.status << " " << c.body;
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
    auto r = Get(*root, kDeviceInfo, "GetInfo").Call();
    ASSERT_TRUE(r) << c.body << ": " << r.error().message;
    EXPECT_EQ(r->size(), c.entries) << c.body;
  }
  Answer(kDeviceInfo, 200, "<a><NewUpTime>77</NewUpTime></a>");
  auto r = Get(*root, kDeviceInfo, "GetInfo").Call();
  ASSERT_TRUE(r);
  // Keyed by the state variable, not the argument.
  EXPECT_EQ(r->begin()->first, Get(*root, kDeviceInfo, "GetInfo").ArgumentMap.at("NewUpTime")->RelatedStateVariable);
  EXPECT_EQ(r->begin()->second, util::Value(std::uint64_t{77}));
}

TEST_F(CallTest, RequestAsSent) {
  auto root = Load("", "");
  ASSERT_TRUE(root);
  sim_->ClearRequests();
  const Action& a = Get(*root, kDeviceInfo, "GetInfo");
  (void)a.Call(ActionArgument{"NewIndex", std::string("a&b\n<\xFF>")});
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  const auto& p = posts[0];
  EXPECT_EQ(p.path, sim_->ControlPath(kDeviceInfo));
  EXPECT_EQ(p.Header("SOAPAction"), std::string(kDeviceInfo) + "#GetInfo");
  EXPECT_EQ(p.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(p.Header("Content-Length"), std::to_string(p.body.size()));
  EXPECT_EQ(p.Header("Transfer-Encoding"), "");
  EXPECT_EQ(p.Header("Expect"), "");
  EXPECT_EQ(p.body, a.createCallHTTPRequest(ActionArgument{"NewIndex", std::string("a&b\n<\xFF>")})->body);
  EXPECT_THAT(p.body, HasSubstr("<NewIndex>a&amp;b&#xA;&lt;\xEF\xBF\xBD&gt;</NewIndex>"));
}

TEST_F(CallTest, TransportErrorIsUnchanged) {
  auto root = Load();
  ASSERT_TRUE(root);
  std::string url = sim_->BaseURL() + sim_->ControlPath(kDeviceInfo);
  sim_->Stop();
  auto r = Get(*root, kDeviceInfo, "GetInfo").Call();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, StartsWith("Post \"" + url + "\": "));
}

}  // namespace
}  // namespace zavrik_upnp
