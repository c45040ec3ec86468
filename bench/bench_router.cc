// bench_router: the simulated router as a process for the whole-exporter
// benchmark, with a fixed household of N hosts (so an index definition over
// the hosts yields N samples) and an optional fixed answer time; with
// -routers R, R such routers on ports of their own (for probes of many
// targets). With -spread FIRST, router i (counted from FIRST) listens on a
// loopback address of its own, 127.10.0.0 + i + 1, and has an account of
// its own: the user NAME-i with the password TEXT-i; one simulator (72
// workers) answers for all R of them.
//
//   bench_router [-hosts N] [-latency MS] [-username NAME] [-password TEXT] [-routers R] [-spread FIRST]
//
// Prints "listening on URL" for each router once they serve; on SIGUSR1
// prints "requests: N (at most M at once to one router)", the requests all
// routers served since the last such line (up to the simulator's log of
// 20,000 each) and the most one router answered at a time since the
// start, and ends on SIGTERM
// or SIGINT, printing "connections accepted: N".
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_hosts.h"
#include "router-sim/router_sim.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_count = 0;
void OnSignal(int) { g_stop = 1; }
void OnCount(int) { g_count = 1; }

}  // namespace

int main(int argc, char** argv) {
  router_sim::Options opts;
  int hosts = 100;
  int routers = 1;
  int spread_first = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "-hosts") {
      hosts = std::atoi(value);
    } else if (flag == "-latency") {
      opts.latency = std::chrono::milliseconds(std::atoi(value));
    } else if (flag == "-username") {
      opts.username = value;
    } else if (flag == "-password") {
      opts.password = value;
    } else if (flag == "-routers") {
      routers = std::atoi(value);
    } else if (flag == "-spread") {
      spread_first = std::atoi(value);
    } else {
      std::fprintf(stderr, "bench_router: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (routers < 1) {
    std::fprintf(stderr, "bench_router: -routers must be at least 1\n");
    return 2;
  }
  // Many routers: a few server threads each, but a worker per connection,
  // idle keep-alive ones too, and one exporter opens up to its
  // -gateway-concurrency (8) at once to a router whose results it loads
  // for the first time: with 4, four idle ones held every worker and the
  // fifth request waited for the client's time-out.
  if (routers > 1) opts.threads = 12;
  if (spread_first >= 0) {
    const std::string username = opts.username, password = opts.password;
    for (int i = 0; i < routers; ++i) {
      const unsigned n = static_cast<unsigned>(spread_first + i) + 1;
      router_sim::Options::Account a{"127.10." + std::to_string(n >> 8 & 255) + "." + std::to_string(n & 255),
                                     username + "-" + std::to_string(spread_first + i),
                                     password + "-" + std::to_string(spread_first + i)};
      if (i == 0) {
        opts.address = a.address;
        opts.username = a.username;
        opts.password = a.password;
      } else {
        opts.more_routers.push_back(std::move(a));
      }
    }
    routers = 1;
    // A worker per connection, idle keep-alive ones too: more than the
    // exporter keeps open, so none waits for another's to time out.
    opts.threads = 72;
  }
  std::vector<std::unique_ptr<router_sim::RouterSim>> sims;
  for (int i = 0; i < routers; ++i) {
    auto sim = std::make_unique<router_sim::RouterSim>(opts);
    sim->SetHosts(bench::Hosts(hosts));
    if (auto st = sim->Start(); !st) {
      std::fprintf(stderr, "bench_router: %s\n", st.error().message.c_str());
      return 1;
    }
    sims.push_back(std::move(sim));
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGUSR1, OnCount);
  for (const auto& sim : sims) {
    for (const std::string& url : sim->BaseURLs()) std::printf("listening on %s\n", url.c_str());
  }
  std::fflush(stdout);
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (g_count) {
      g_count = 0;
      std::size_t requests = 0;
      int most = 0;
      for (const auto& sim : sims) {
        requests += sim->Requests().size();
        sim->ClearRequests();
        most = std::max(most, sim->MostRequestsAtOnce());
      }
      std::printf("requests: %zu (at most %d at once to one router)\n", requests, most);
      std::fflush(stdout);
    }
  }
  unsigned long long connections = 0;
  for (const auto& sim : sims) connections += sim->ConnectionsAccepted();
  std::printf("connections accepted: %llu\n", connections);
  for (const auto& sim : sims) sim->Stop();
  return 0;
}
