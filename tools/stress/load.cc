// make load: 64 scrapers back to back against one exporter for a minute,
// the simulated router answering each request after 5 ms, every definition
// with the shortest lifetime (30 s). Checks that every answer is a 200 with
// the router's metrics and that the router saw each cache key at most once
// per lifetime however many scrapes overlapped; reports throughput,
// latencies and the peak resident set. Exit status 1 when a check fails.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "stress/harness.h"
#include "stress/scrapers.h"

namespace {

// An unset or empty variable gives the fallback; text that does not start with a number gives 0,
// as atoi does.
int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// Takes the element at index p * n, rounded down and capped at n - 1: for 10 values p = 0.5 picks
// index 5, the sixth smallest, and p = 1.0 picks index 9, the maximum. nth_element reorders the
// caller's vector but keeps its values, so repeated calls on one vector give correct results in
// whatever order they run.
double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}

}  // namespace

// The simulator starts first because the exporter gets its URLs on the command line, and the
// scrapers come last because they need the exporter's port. A failed start returns 1, just as a
// failed check does.
int main() {
  const int seconds = EnvInt("LOAD_SECONDS", 60);
  const int clients = EnvInt("LOAD_CLIENTS", 64);
  const int latency_ms = EnvInt("LOAD_LATENCY_MS", 5);
  constexpr int kTtl = 30;

  router_sim::Options so;
  so.username = stress::kUser;
  so.password = stress::kPassword;
  so.latency = std::chrono::milliseconds(latency_ms);
  so.threads = 64;
  router_sim::RouterSim sim(so);
  if (auto st = sim.Start(); !st) {
    std::fprintf(stderr, "router simulator: %s\n", st.error().message.c_str());
    return 1;
  }
  e2e::TempDir dir;
  stress::WriteDefinitions(ZX_SOURCE_DIR, dir.path(), kTtl);
  stress::ExporterRun exporter = stress::StartExporter(ZX_EXPORTER_PATH, dir.path(), sim);
  if (!exporter.process) return 1;
  const pid_t pid = exporter.process->pid();
  // Drops what the exporter asked while starting, so that the counts below cover the load alone.
  sim.ClearRequests();

  std::printf("load: %d scrapers back to back for %d s, router latency %d ms, lifetime %d s\n", clients, seconds,
              latency_ms, kTtl);
  const auto start = stress::SteadyClock::now();
  // Holds the maximum of each figure separately, so the values may come from different moments.
  // Sampling once a second can miss a short spike in threads, descriptors or RSS; peak_kib cannot,
  // since the kernel keeps that high-water mark itself.
  stress::ProcStats most;
  {
    stress::Scrapers scrapers({.port = exporter.port, .clients = clients, .marker = "gateway_uptime_seconds"});
    while (stress::SteadyClock::now() - start < std::chrono::seconds(seconds)) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      stress::ProcStats s = stress::ReadProcStats(pid);
      most.threads = std::max(most.threads, s.threads);
      most.fds = std::max(most.fds, s.fds);
      most.peak_kib = std::max(most.peak_kib, s.peak_kib);
      most.rss_kib = std::max(most.rss_kib, s.rss_kib);
      if (!s.alive) break;
    }
    // Stop() joins the clients before Take(), so scrapes still in flight at the deadline are
    // recorded too. elapsed is read afterwards and includes the wait for them, which the allowance
    // per key depends on.
    scrapers.Stop();
    const double elapsed = stress::Seconds(start, stress::SteadyClock::now());
    std::vector<stress::Scrape> all = scrapers.Take();

    std::map<long, int> statuses;
    std::map<std::string, int> errors;
    int without_marker = 0;
    std::vector<double> ms;
    for (const stress::Scrape& s : all) {
      ++statuses[s.status];
      if (s.status == 0) ++errors[s.error];
      // Looks at 200 answers alone, so that a failed scrape is not reported a second time as a
      // missing marker.
      if (s.status == 200 && !s.has_marker) ++without_marker;
      // Scrapes without an answer count here as well, so time-outs show up in the upper
      // percentiles.
      ms.push_back(std::chrono::duration<double, std::milli>(s.end - s.start).count());
    }
    const stress::CallCounts calls = stress::CountCalls(sim.Requests());
    int most_calls = 0;
    for (const auto& [key, n] : calls.per_key) most_calls = std::max(most_calls, n);
    // Loads at 0, ttl + 1, 2 (ttl + 1), ... seconds; one more for a load
    // that fell on a whole-second boundary.
    const int allowed = static_cast<int>(elapsed) / (kTtl + 1) + 2;

    std::printf("scrapes: %zu in %.1f s (%.0f/s)\n", all.size(), elapsed, static_cast<double>(all.size()) / elapsed);
    for (const auto& [status, n] : statuses) std::printf("  status %ld: %d\n", status, n);
    for (const auto& [error, n] : errors) std::printf("  no answer (%s): %d\n", error.c_str(), n);
    std::printf("latency ms: p50 %.1f, p90 %.1f, p99 %.1f, max %.1f\n", Percentile(ms, 0.5), Percentile(ms, 0.9),
                Percentile(ms, 0.99), Percentile(ms, 1.0));
    std::printf("router calls: %zu keys, at most %d calls per key (allowed %d), %d logins, %d challenged calls\n",
                calls.per_key.size(), most_calls, allowed, calls.logins, calls.unauthenticated);
    std::printf("exporter: peak RSS %.1f MiB, RSS at most %.1f MiB, threads at most %d, descriptors at most %d\n",
                static_cast<double>(most.peak_kib) / 1024, static_cast<double>(most.rss_kib) / 1024, most.threads,
                most.fds);

    bool ok = true;
    // Does not stop at a failure: one run reports every check that fails, and ok can only go from
    // true to false.
    auto check = [&ok](bool good, const std::string& what) {
      if (!good) {
        std::printf("FAILED: %s\n", what.c_str());
        ok = false;
      }
    };
    check(stress::ReadProcStats(pid).alive, "the exporter ended during the load");
    // The test for an empty list is needed because a run without a single scrape would otherwise
    // pass as 0 == 0.
    check(!all.empty() && statuses[200] == static_cast<int>(all.size()), "answers other than 200");
    check(without_marker == 0, std::to_string(without_marker) + " answers without the router's metrics");
    // For example, 60.2 s elapsed with a lifetime of 30 s allows 60 / 31 + 2 = 3 calls per key.
    check(most_calls <= allowed, "a key was loaded more than once per lifetime");
    if (!ok) {
      for (const auto& [key, n] : calls.per_key) {
        // Names the keys over the allowance, so nothing is listed when another check failed. Keys
        // contain whole request bodies, hence the cut at 200 characters.
        if (n > allowed) std::printf("  %d calls: %s\n", n, key.substr(0, 200).c_str());
      }
    }
    std::printf(ok ? "load: passed\n" : "load: FAILED\n");
    return ok ? 0 : 1;
  }
}
