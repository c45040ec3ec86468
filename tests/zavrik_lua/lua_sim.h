// The simulated router that the web-interface tests talk to.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "router-sim/router_sim.h"

namespace lua_test {

// Started on a loopback port; the web-interface account is user/password.
inline std::unique_ptr<router_sim::RouterSim> StartSim(std::string user = "admin", std::string password = "secret",
                                                       router_sim::Options options = {}) {
  options.username = std::move(user);
  options.password = std::move(password);
  auto sim = std::make_unique<router_sim::RouterSim>(options);
  EXPECT_TRUE(sim->Start());
  return sim;
}

}  // namespace lua_test
