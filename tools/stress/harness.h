// What the load and soak runs share: the exporter as a child process with
// its resource figures, definition files with a chosen lifetime, and the
// router calls counted per cache key.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "router-sim/router_sim.h"

namespace stress {

// What /proc says about a process.
struct ProcStats {
  long rss_kib = 0;   // VmRSS
  long peak_kib = 0;  // VmHWM, the peak resident set
  int threads = 0;
  int fds = 0;
  bool alive = false;
};
ProcStats ReadProcStats(pid_t pid);

// Both shipped definition files from source_dir, written to dir with every
// "cacheEntryTTL" set to ttl.
void WriteDefinitions(const std::filesystem::path& source_dir, const std::filesystem::path& dir, int ttl);

// The simulated router every run talks to: digest authentication and a
// web login with these credentials.
inline constexpr char kUser[] = "admin";
inline constexpr char kPassword[] = "stress-secret";

struct ExporterRun {
  std::unique_ptr<e2e::ChildProcess> process;
  int port = 0;
};

// Starts the exporter in serve mode in dir against sim, listening on a
// free loopback port; through wrapper when it is not empty (a program and
// its arguments before the exporter's path: valgrind, env). Returns once it
// has loaded the router's services, or with a null process after printing
// why not.
ExporterRun StartExporter(const std::string& exporter, const std::filesystem::path& dir,
                          const router_sim::RouterSim& sim, const std::vector<std::string>& wrapper = {},
                          std::chrono::seconds limit = std::chrono::seconds(30));

// Router calls per cache key: TR-064 calls by control path, action and
// arguments; page loads by path and parameters without the session id.
struct CallCounts {
  std::map<std::string, int> per_key;  // calls that carried credentials (a digest or a session id)
  int logins = 0;                      // login answers sent to the login page
  int unauthenticated = 0;             // control calls without a digest (answered with a challenge)
};
CallCounts CountCalls(const std::vector<router_sim::LoggedRequest>& requests);

// Seconds since start, for reports.
double Seconds(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point t);

}  // namespace stress
