/*
 * Prepares an exporter run and measures it: metric definitions are rewritten into a scratch
 * directory, the exporter is launched there against the simulator, /proc gives its resource
 * figures, and the simulator's request log is reduced to counts per key. The definitions have to
 * be written before the launch, and the child's pid is what ReadProcStats takes. The functions
 * share no state, so figures can be read as often as a run likes.
 */
#include "stress/harness.h"

#include <dirent.h>

#include <boost/json.hpp>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace stress {
namespace {

// A file that cannot be opened gives an empty string, which boost::json::parse then rejects with
// an exception.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Adds the member when the object lacks it; a value that is not an object stays unchanged.
void SetTtl(boost::json::value& v, int ttl) {
  if (v.is_object()) v.as_object()["cacheEntryTTL"] = ttl;
}

// form-encoded parameters without "sid=..."
std::string WithoutSid(std::string_view params) {
  // Session ids differ between logins, so keeping them would split one page into several keys. For
  // example "lang=de&sid=1f&page=net" becomes "lang=de&page=net".
  std::string out;
  while (!params.empty()) {
    std::size_t amp = params.find('&');
    std::string_view item = params.substr(0, amp);
    if (!item.starts_with("sid=")) {
      if (!out.empty()) out += '&';
      out += item;
    }
    // Without this exit the loop would not end: npos + 1 wraps to 0, and remove_prefix(0) leaves
    // params as it was.
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace

// For a pid without a status file the loop body never runs, and the result keeps its defaults: not
// alive, figures 0.
ProcStats ReadProcStats(pid_t pid) {
  ProcStats s;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  std::string line;
  while (std::getline(status, line)) {
    s.alive = true;
    // std::stol skips the blanks after the colon and stops at the unit, so "VmRSS:   20480 kB"
    // gives 20480.
    if (line.starts_with("VmRSS:")) s.rss_kib = std::stol(line.substr(6));
    if (line.starts_with("VmHWM:")) s.peak_kib = std::stol(line.substr(6));
    if (line.starts_with("Threads:")) s.threads = std::stoi(line.substr(8));
    if (line.starts_with("State:") && line.find("zombie") != std::string::npos) s.alive = false;
  }
  if (DIR* d = ::opendir((dir + "/fd").c_str())) {
    while (dirent* e = ::readdir(d)) {
      // Skips "." and ".."; the remaining entries are one per open descriptor.
      if (e->d_name[0] != '.') ++s.fds;
    }
    ::closedir(d);
  }
  return s;
}

// The two files differ in shape: the first is an array of metrics, the second an object with the
// array under "metrics". Another shape makes as_array() or as_object() throw.
void WriteDefinitions(const std::filesystem::path& source_dir, const std::filesystem::path& dir, int ttl) {
  boost::json::value tr64 = boost::json::parse(Slurp(source_dir / "metrics.json"));
  for (boost::json::value& m : tr64.as_array()) SetTtl(m, ttl);
  e2e::WriteFile(dir / "metrics.json", boost::json::serialize(tr64));
  boost::json::value lua = boost::json::parse(Slurp(source_dir / "metrics-lua.json"));
  for (boost::json::value& m : lua.as_object()["metrics"].as_array()) SetTtl(m, ttl);
  e2e::WriteFile(dir / "metrics-lua.json", boost::json::serialize(lua));
}

ExporterRun StartExporter(const std::string& exporter, const std::filesystem::path& dir,
                          const router_sim::RouterSim& sim, const std::vector<std::string>& wrapper,
                          std::chrono::seconds limit) {
  ExporterRun run;
  run.port = e2e::FreePort();
  std::vector<std::string> args = {"--listen-address=127.0.0.1:" + std::to_string(run.port),
                                   "--gateway-url=" + sim.BaseURL(),
                                   "--gateway-luaurl=" + sim.LuaURL(),
                                   "--username=" + std::string(kUser),
                                   "--password=" + std::string(kPassword)};
  std::string program = exporter;
  if (!wrapper.empty()) {
    // The wrapper becomes the program and the exporter one of its arguments. With wrapper
    // {"/usr/bin/env", "A=1"} the arguments end up as "A=1", the exporter's path, then the flags.
    args.insert(args.begin(), exporter);
    args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
    program = wrapper.front();
  }
  run.process = std::make_unique<e2e::ChildProcess>(program, std::move(args), dir);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Ends the wait early once the child has exited, instead of using up the limit.
    if (run.process->Wait(std::chrono::milliseconds(0)) >= 0) break;
    if (run.process->Stdout().find("services loaded\n") != std::string::npos &&
        e2e::WaitForPort(run.port, std::chrono::milliseconds(100))) {
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::fprintf(stderr, "the exporter did not come up; standard output:\n%s\nstandard error:\n%s\n",
               run.process->Stdout().substr(0, 4000).c_str(), run.process->Stderr().substr(0, 4000).c_str());
  // The null process is the caller's sign of failure. It is reset after the printing above, which
  // still reads the child's output.
  run.process.reset();
  return run;
}

CallCounts CountCalls(const std::vector<router_sim::LoggedRequest>& requests) {
  CallCounts c;
  for (const router_sim::LoggedRequest& r : requests) {
    if (r.path == router_sim::kLoginPath) {
      // Other requests to the login page, without an answer to a challenge, are not counted at
      // all.
      if ((r.query + "&" + r.body).find("response=") != std::string::npos) ++c.logins;
      continue;
    }
    if (r.path == router_sim::kDataPath || r.path == router_sim::kMonitorPath) {
      ++c.per_key[r.method + " " + r.path + "?" + WithoutSid(r.query) + "|" + WithoutSid(r.body)];
      continue;
    }
    if (r.method != "POST") continue;  // descriptions
    // Kept out of per_key: the same call comes again with a digest, and counting both would make
    // one load look like two.
    if (r.Header("Authorization").empty()) {
      ++c.unauthenticated;
      continue;
    }
    // The body is part of the key, so one action with different arguments counts as different
    // keys.
    ++c.per_key[r.path + "|" + std::string(r.Header("SOAPAction")) + "|" + r.body];
  }
  return c;
}

double Seconds(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(t - start).count();
}

}  // namespace stress
