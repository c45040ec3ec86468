// SOAP control: indexed actions, UPnP faults, values that follow the clock,
// and what tests can fix or read.
#include <gtest/gtest.h>

#include "fetch.h"
#include "router-sim/router_sim.h"

namespace {

constexpr char kHosts[] = "urn:dslforum-org:service:Hosts:1";
constexpr char kDeviceInfo[] = "urn:dslforum-org:service:DeviceInfo:1";
constexpr char kCommon[] = "urn:dslforum-org:service:WANCommonInterfaceConfig:1";

// Starts each test from the same state: a clock that stands still and three hosts whose order and
// values the expectations below rely on.
class Soap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    // This is 2027-01-15T08:00:00 UTC, the base of the local time expected in
    // ValuesFollowTheClock.
    sim_.FreezeClock(router_sim::Clock::from_time_t(1'800'000'000));
    // The position in this list is the index the host actions use. Phone and laptop belong to WLAN
    // 2, but only the laptop is active there.
    sim_.SetHosts({{"nas", "192.168.178.2", "00:11:32:A1:B2:C3", 0, true, 0},
                   {"phone", "192.168.178.40", "F2:6A:11:22:33:44", 2, false, 0},
                   {"laptop", "192.168.178.21", "3C:22:FB:65:43:21", 2, true, 0}});
  }
  // The SOAPAction header is built from type and action unless soap_action is given, which lets a
  // test send a header that disagrees with the body.
  sim_test::Fetched Call(const std::string& type, const std::string& action, const std::string& args = {},
                         const std::string& soap_action = {}) {
    return client_.Do({.method = "POST",
                       .url = sim_.BaseURL() + sim_.ControlPath(type),
                       .body = sim_test::SoapBody(type, action, args),
                       .headers = {"SOAPAction: " + (soap_action.empty() ? type + "#" + action : soap_action)}});
  }
  std::string Out(const sim_test::Fetched& f, const std::string& name) {
    EXPECT_EQ(f.status, 200) << f.body;
    auto v = sim_test::XmlTexts(f.body, name);
    // The marker keeps a missing element apart from one that is present but empty.
    return v.empty() ? "<absent>" : v[0];
  }
  // Expects the full shape of a UPnP fault: status 500, the faultstring and an errorCode. Without
  // a code it returns -1, so the caller's comparison fails instead of reading past an empty list.
  int ErrorCode(const sim_test::Fetched& f) {
    EXPECT_EQ(f.status, 500);
    EXPECT_EQ(sim_test::XmlTexts(f.body, "faultstring"), std::vector<std::string>{"UPnPError"});
    auto code = sim_test::XmlTexts(f.body, "errorCode");
    return code.empty() ? -1 : std::stoi(code[0]);
  }
  router_sim::RouterSim sim_;
  sim_test::Client client_;
};

TEST_F(Soap, IndexedActionsWalkTheirTablesAndFaultOutside) {
  EXPECT_EQ(Out(Call(kHosts, "GetHostNumberOfEntries"), "NewHostNumberOfEntries"), "3");
  EXPECT_EQ(Out(Call(kHosts, "GetGenericHostEntry", "<NewIndex>1</NewIndex>"), "NewHostName"), "phone");
  EXPECT_EQ(Out(Call(kHosts, "GetGenericHostEntry", "<NewIndex>1</NewIndex>"), "NewActive"), "0");
  // Three hosts take indexes 0 to 2, so 3 is a valid number without an entry and gives 713. A
  // negative or missing index is a bad argument instead and gives 402.
  EXPECT_EQ(ErrorCode(Call(kHosts, "GetGenericHostEntry", "<NewIndex>3</NewIndex>")), 713);
  EXPECT_EQ(ErrorCode(Call(kHosts, "GetGenericHostEntry", "<NewIndex>-1</NewIndex>")), 402);
  EXPECT_EQ(ErrorCode(Call(kHosts, "GetGenericHostEntry")), 402);
  // The address is sent in lower case while the host was set in upper case; the lookup must ignore
  // the difference. An address that no host has gives 714, not the 713 of an index.
  EXPECT_EQ(Out(Call(kHosts, "GetSpecificHostEntry", "<NewMACAddress>3c:22:fb:65:43:21</NewMACAddress>"),
                "NewIPAddress"),
            "192.168.178.21");
  EXPECT_EQ(ErrorCode(Call(kHosts, "GetSpecificHostEntry", "<NewMACAddress>00:00:00:00:00:00</NewMACAddress>")), 714);

  const std::string wlan2 = "urn:dslforum-org:service:WLANConfiguration:2";
  EXPECT_EQ(Out(Call(wlan2, "GetTotalAssociations"), "NewTotalAssociations"), "1");  // phone is inactive
  // The inactive phone takes no index either, so the laptop is entry 0 although it comes later in
  // the host list, and index 1 is already outside.
  EXPECT_EQ(Out(Call(wlan2, "GetGenericAssociatedDeviceInfo", "<NewAssociatedDeviceIndex>0</NewAssociatedDeviceIndex>"),
                "NewAssociatedDeviceMACAddress"),
            "3C:22:FB:65:43:21");
  EXPECT_EQ(ErrorCode(Call(wlan2, "GetGenericAssociatedDeviceInfo",
                           "<NewAssociatedDeviceIndex>1</NewAssociatedDeviceIndex>")),
            713);
  EXPECT_EQ(Out(Call("urn:dslforum-org:service:WLANConfiguration:1", "GetTotalAssociations"),
                "NewTotalAssociations"),
            "0");
}

TEST_F(Soap, UnknownOrMismatchedActionsAreInvalidActions) {
  EXPECT_EQ(ErrorCode(Call(kDeviceInfo, "GetNothing")), 401);
  // Header and body must name the same action of the same service. Here the action differs, in the
  // next call the service.
  EXPECT_EQ(ErrorCode(Call(kDeviceInfo, "GetInfo", "", std::string(kDeviceInfo) + "#GetSecurityPort")), 401);
  EXPECT_EQ(ErrorCode(Call(kDeviceInfo, "GetInfo", "", std::string(kHosts) + "#GetInfo")), 401);
  // Quoted SOAPAction values, as some clients send them, are fine.
  EXPECT_EQ(Call(kDeviceInfo, "GetInfo", "", std::string("\"") + kDeviceInfo + "#GetInfo\"").status, 200);
  // A GET is turned down for its method with 405, not with a SOAP fault.
  sim_test::Fetched get = client_.Do({.url = sim_.BaseURL() + sim_.ControlPath(kDeviceInfo)});
  EXPECT_EQ(get.status, 405);
}

TEST_F(Soap, ValuesFollowTheClock) {
  // Each use sends a new request, so two readings compare two separate answers.
  auto uptime = [&] { return std::stoull(Out(Call(kDeviceInfo, "GetInfo"), "NewUpTime")); };
  auto sent = [&] { return std::stoull(Out(Call(kCommon, "GetAddonInfos"), "NewX_ZVK_TotalBytesSent64")); };
  std::uint64_t u0 = uptime(), s0 = sent();
  EXPECT_EQ(uptime(), u0);  // frozen: the same answer again
  EXPECT_EQ(sent(), s0);
  sim_.AdvanceClock(std::chrono::seconds(100));
  EXPECT_EQ(uptime(), u0 + 100);
  // Uptime grows by exactly the seconds advanced, but for the byte counter only growth is
  // required.
  EXPECT_GT(sent(), s0);
  // 100 seconds after 08:00:00 is 08:01:40.
  EXPECT_EQ(Out(Call("urn:dslforum-org:service:Time:1", "GetInfo"), "NewCurrentLocalTime"),
            "2027-01-15T08:01:40+00:00");
}

TEST_F(Soap, OverridesReplaceOneOutput) {
  sim_.OverrideOutput(kDeviceInfo, "GetInfo", "NewUpTime", "-1");
  sim_test::Fetched f = Call(kDeviceInfo, "GetInfo");
  EXPECT_EQ(Out(f, "NewUpTime"), "-1");
  // Another output of the same reply keeps its own value.
  EXPECT_EQ(Out(f, "NewManufacturerName"), "Zavrik");
  sim_.ClearOverrides();
  EXPECT_NE(Out(Call(kDeviceInfo, "GetInfo"), "NewUpTime"), "-1");
}

TEST_F(Soap, RequestsAreRecordedWhole) {
  sim_.ClearRequests();
  Call(kHosts, "GetGenericHostEntry", "<NewIndex>0</NewIndex>");
  client_.Do({.url = sim_.BaseURL() + "/tr64desc.xml?x=1&y=2"});
  std::vector<router_sim::LoggedRequest> log = sim_.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/upnp/control/hosts");
  // The header was sent as "SOAPAction"; the lookup by a lower-case name must still find it.
  EXPECT_EQ(log[0].Header("soapaction"), std::string(kHosts) + "#GetGenericHostEntry");
  EXPECT_EQ(log[0].body, sim_test::SoapBody(kHosts, "GetGenericHostEntry", "<NewIndex>0</NewIndex>"));
  EXPECT_EQ(log[1].method, "GET");
  // Path and query are recorded apart, without the question mark.
  EXPECT_EQ(log[1].path, "/tr64desc.xml");
  EXPECT_EQ(log[1].query, "x=1&y=2");
  EXPECT_EQ(sim_.ConnectionsAccepted(), 1u);  // one client, one kept-alive connection
  sim_.ClearRequests();
  EXPECT_TRUE(sim_.Requests().empty());
}

}  // namespace
