// bench_router: the simulated router as a process for the whole-exporter
// benchmark, with a fixed household of N hosts (so an index definition over
// the hosts yields N samples) and an optional fixed answer time.
//
//   bench_router [-hosts N] [-latency MS] [-username NAME] [-password TEXT]
//
// Prints "listening on URL" once it serves; on SIGUSR1 prints "requests: N",
// the requests served since the last such line (up to the simulator's
// log of 20,000), and ends on SIGTERM or SIGINT, printing
// "connections accepted: N".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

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
    } else {
      std::fprintf(stderr, "bench_router: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  router_sim::RouterSim sim(opts);
  sim.SetHosts(bench::Hosts(hosts));
  if (auto st = sim.Start(); !st) {
    std::fprintf(stderr, "bench_router: %s\n", st.error().message.c_str());
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGUSR1, OnCount);
  std::printf("listening on %s\n", sim.BaseURL().c_str());
  std::fflush(stdout);
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (g_count) {
      g_count = 0;
      std::printf("requests: %zu\n", sim.Requests().size());
      std::fflush(stdout);
      sim.ClearRequests();
    }
  }
  std::printf("connections accepted: %llu\n", static_cast<unsigned long long>(sim.ConnectionsAccepted()));
  sim.Stop();
  return 0;
}
