// The TR-064 documents: well-formed, complete and consistent with each
// other, as a client reading them would need.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "fetch.h"
#include "router-sim/router_sim.h"

namespace {

class Tr64Documents : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.Start()); }
  // Fetches a document and checks transport, status and XML syntax in one place. The checks do not
  // stop the test, so a failed fetch still returns its body and the caller goes on with whatever
  // arrived.
  std::string Doc(std::string_view path) {
    sim_test::Fetched f = sim_test::Get(sim_.BaseURL() + std::string(path));
    EXPECT_EQ(f.code, CURLE_OK);
    EXPECT_EQ(f.status, 200) << path;
    EXPECT_EQ(sim_test::XmlError(f.body), "") << path;
    return f.body;
  }
  router_sim::RouterSim sim_;
};

TEST_F(Tr64Documents, Tr64DescriptionListsTheStandardServices) {
  std::vector<std::string> types = sim_test::XmlTexts(Doc(router_sim::kTr64DescPath), "serviceType");
  for (std::string name : {"DeviceInfo:1", "DeviceConfig:1", "LANConfigSecurity:1", "ManagementServer:1",
                           "Time:1", "UserInterface:1", "Layer3Forwarding:1", "LANEthernetInterfaceConfig:1",
                           "LANHostConfigManagement:1", "WLANConfiguration:1", "WLANConfiguration:2",
                           "WLANConfiguration:3", "Hosts:1", "WANCommonInterfaceConfig:1",
                           "WANDSLInterfaceConfig:1", "WANDSLLinkConfig:1", "WANEthernetLinkConfig:1",
                           "WANIPConnection:1", "WANPPPConnection:1"}) {
    std::string type = "urn:dslforum-org:service:" + name;
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
    // A listed service must also have a control path, or a client could find it but not call it.
    EXPECT_FALSE(sim_.ControlPath(type).empty()) << type;
  }
  std::vector<std::string> igd = sim_test::XmlTexts(Doc(router_sim::kIgdDescPath), "serviceType");
  EXPECT_NE(std::find(igd.begin(), igd.end(), "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"), igd.end());
  // Embedded devices: the IGD nests WANDevice > WANConnectionDevice.
  EXPECT_EQ(sim_test::XmlTexts(Doc(router_sim::kIgdDescPath), "deviceType").size(), 3u);
}

TEST_F(Tr64Documents, EveryScpdIsWellFormedAndTypesEveryArgument) {
  const std::set<std::string> known = {"ui1", "ui2", "ui4", "i4", "boolean", "string", "dateTime", "uuid"};
  std::set<std::string> seen_types;
  for (std::string_view desc : {router_sim::kIgdDescPath, router_sim::kTr64DescPath}) {
    // The service descriptions are found through the URLs in the two device descriptions, as a
    // client would find them, so a dead SCPDURL fails in Doc.
    for (const std::string& url : sim_test::XmlTexts(Doc(desc), "SCPDURL")) {
      SCOPED_TRACE(url);
      std::string scpd = Doc(url);
      // Both lists hold "name" elements: argument names and variable names
      // are told apart through relatedStateVariable and dataType counts.
      std::vector<std::string> related = sim_test::XmlTexts(scpd, "relatedStateVariable");
      std::vector<std::string> types = sim_test::XmlTexts(scpd, "dataType");
      std::vector<std::string> names = sim_test::XmlTexts(scpd, "name");
      // An SCPD lists its actions before its state variables, and each variable has one dataType.
      // The last types.size() names are therefore the variables: of 10 names with 4 data types,
      // the last 4. The assertion keeps the iterator below from moving before the start.
      ASSERT_GE(names.size(), types.size());
      std::vector<std::string> vars(names.end() - static_cast<long>(types.size()), names.end());
      // An argument gets its type only through its variable, so a related name without a
      // declaration would leave it untyped.
      for (const std::string& r : related) {
        EXPECT_NE(std::find(vars.begin(), vars.end(), r), vars.end()) << r;
      }
      for (const std::string& t : types) {
        EXPECT_TRUE(known.count(t)) << t;
        seen_types.insert(t);
      }
    }
  }
  // Guards against passing on nothing: with no documents or no types found, the loops above would
  // check nothing. It also requires these types to be in use somewhere; "string" is not asked for.
  EXPECT_TRUE(seen_types.count("ui1") && seen_types.count("ui2") && seen_types.count("ui4") &&
              seen_types.count("i4") && seen_types.count("boolean") && seen_types.count("dateTime") &&
              seen_types.count("uuid"));
}

}  // namespace
