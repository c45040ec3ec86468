// The faults the soak puts on the simulated router, one at a time with a
// healthy phase between any two: hangs, resets, broken and oversized
// documents, error pages, SOAP faults, refused credentials, a slow router,
// expired nonces and sessions.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "router-sim/router_sim.h"

namespace stress {

struct FaultStep {
  std::string name;
  // A hang or a slow router: scrapes may take until the client's limit.
  bool stalls = false;
  std::function<void(router_sim::RouterSim&)> apply;
};

std::vector<FaultStep> SoakFaults(const router_sim::RouterSim& sim);

}  // namespace stress
