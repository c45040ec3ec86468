// A household of n hosts for the simulated router in benchmarks: stable
// names, addresses and MAC addresses, spread over the LAN and the three
// WLANs, all active.
#pragma once

#include <cstdio>
#include <vector>

#include "router-sim/router_sim.h"

namespace bench {

inline std::vector<router_sim::Host> Hosts(int n) {
  std::vector<router_sim::Host> hosts;
  for (int j = 0; j < n; ++j) {
    char name[32], ip[32], mac[32];
    std::snprintf(name, sizeof name, "host-%04d", j);
    std::snprintf(ip, sizeof ip, "10.%d.%d.%d", (j >> 16) & 255, (j >> 8) & 255, j & 255);
    std::snprintf(mac, sizeof mac, "3C:A6:2F:%02X:%02X:%02X", (j >> 16) & 255, (j >> 8) & 255, j & 255);
    hosts.push_back({name, ip, mac, j % 4, true, 1000u * static_cast<unsigned>(j + 1)});
  }
  return hosts;
}

}  // namespace bench
