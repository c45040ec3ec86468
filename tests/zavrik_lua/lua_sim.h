// The simulated router that the web-interface tests talk to.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/credentials.h"
#include "net/http_client.h"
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

// The account a session logs in with.
inline std::shared_ptr<const net::Credentials> Account(std::string user, std::string password) {
  return std::make_shared<const net::Credentials>(net::Credentials{std::move(user), std::move(password)});
}

// The client the tests' sessions talk over.
inline const net::HttpClient& Client() {
  static const net::HttpClient client;
  return client;
}

}  // namespace lua_test
