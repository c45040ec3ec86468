// The client's three steps together on the simulator's pages, as the Lua
// collector runs them: load, decode once, extract per definition.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "router-sim/router_sim.h"
#include "zavrik_lua/extract.h"
#include "zavrik_lua/json_page.h"
#include "zavrik_lua/lua_sim.h"
#include "zavrik_lua/load.h"
#include "zavrik_lua/login.h"

namespace {

// Runs a simulated router with three known hosts and a session for its account. The session is
// built with an empty BaseURL, as the address is known only once SetUp has started the simulator;
// a test has to fill it in before its first Load.
class PagesTest : public testing::Test {
 protected:
  void SetUp() override {
    sim_ = lua_test::StartSim();
    // With the clock frozen, laptop and phone show traffic for the same uptime, so the factor of
    // two checked below comes out exact.
    sim_->FreezeClock(router_sim::Clock::now());
    // The boolean decides where a host is listed: laptop and phone under data.active, printer
    // under data.passive. The last column, 8000 against 16000, makes the phone's traffic twice the
    // laptop's.
    sim_->SetHosts({
        {"laptop", "192.168.178.20", "AA:BB:CC:00:00:01", 0, true, 8000},
        {"phone", "192.168.178.21", "AA:BB:CC:00:00:02", 1, true, 16000},
        {"printer", "192.168.178.22", "AA:BB:CC:00:00:03", 0, false, 0},
    });
  }

  // A failed load is recorded without ending the test and yields an empty page, so the caller's
  // own checks fail next.
  zavrik_lua::JsonHash Load(zavrik_lua::LuaPage page) {
    auto body = zavrik_lua::LoadData(lua_test::Client(), session_, page);
    EXPECT_TRUE(body) << page.Path << ": " << body.error().message;
    return body ? zavrik_lua::ParseJSON(*body) : zavrik_lua::JsonHash();
  }

  std::unique_ptr<router_sim::RouterSim> sim_;
  zavrik_lua::LuaSession session_{"", lua_test::Account("admin", "secret"), "", {}};
};

TEST_F(PagesTest, DeviceTrafficWithRenamedLabels) {
  session_.BaseURL = sim_->LuaURL();
  const auto page = Load({"data.lua", "page=netDev&xhrId=all"});
  // The pattern matches only the start of "laptop", yet the whole label value becomes "notebook",
  // not "notebooktop"; "phone" does not match and stays.
  const std::vector<zavrik_lua::LabelRename> renames = {{std::make_shared<const re2::RE2>("^lap"), "notebook"}};
  auto values = zavrik_lua::GetMetrics(renames, page, {"data.active.*", "traffic.rxBytes", "", {"name", "mac"}});
  ASSERT_TRUE(values) << values.error().message;
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0].Name, "data.active.*.traffic.rxBytes");
  EXPECT_EQ((*values)[0].Labels.at("name"), "notebook");
  EXPECT_EQ((*values)[0].Labels.at("mac"), "AA:BB:CC:00:00:01");
  EXPECT_EQ((*values)[1].Labels.at("name"), "phone");
  EXPECT_EQ((*values)[1].Value, 2 * (*values)[0].Value);  // twice the rate, same uptime

  // The same decoded page serves further definitions.
  auto online = zavrik_lua::GetMetrics({}, page, {"data.active.*", "state.class", "globe_online", {"name"}});
  ASSERT_TRUE(online);
  EXPECT_EQ(online->size(), 2u);
  auto passive = zavrik_lua::GetMetrics({}, page, {"data.passive.*", "traffic.txBytes", "", {"name"}});
  ASSERT_TRUE(passive) << passive.error().message;
  EXPECT_EQ(passive->at(0).Labels.at("name"), "printer");
}

TEST_F(PagesTest, EnergyPerComponentAndMonitorArray) {
  session_.BaseURL = sim_->LuaURL();
  const auto energy = Load({"data.lua", "page=energy"});
  auto parts = zavrik_lua::GetMetrics({}, energy, {"data.drain.*", "actPerc", "", {"name"}});
  ASSERT_TRUE(parts) << parts.error().message;
  EXPECT_EQ(parts->size(), 6u);
  EXPECT_EQ(parts->at(0).Labels.at("name"), "Total");
  // An array at the top decodes to an empty page.
  const auto monitor = Load({"GET:internet/inetstat_monitor.lua", "myXhr=1&action=get_graphic&useajax=1"});
  EXPECT_TRUE(monitor.empty());
  // With nothing decoded the path fails at its first step, while the lookup is still at the
  // unnamed root.
  auto none = zavrik_lua::GetMetrics({}, monitor, {"0", "upstream", "", {}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "hash '' has no element '0'");
}

}  // namespace
