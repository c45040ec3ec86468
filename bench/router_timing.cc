// The scrape timing a user sees against a slow router: the simulated router
// answering every request after a fixed latency, the shipped TR-064
// definitions, one collector from its start: the descriptions load, scrapes
// run back to back until one carries every sample (warm), then one scrape
// per interval for the rest of the run. Every latency runs at once, each
// with its own router and collector. Prints a Markdown table.
//
// usage: router_timing [-latencies 0,50,300,1000] [-seconds 600] [-interval 15] [-timeout 10]
//        [-parallel N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exporter/definitions.h"
#include "exporter/router.h"
#include "exporter/zavrik_collector.h"
#include "metrics/collector.h"
#include "router-sim/router_sim.h"
#include "util/file.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  std::vector<int> latencies{0, 50, 300, 1000};
  int seconds = 600;
  int interval = 15;
  int timeout = 10;
  int parallel = 1;
};

class CountingSink final : public metrics::SampleSink {
 public:
  std::size_t samples = 0;

 protected:
  void Take(const metrics::SampleParts&) override { ++samples; }
};

struct Scrape {
  double seconds;
  std::size_t samples;
};

struct Outcome {
  int latency = 0;
  double descriptions_seconds = 0;
  double first_complete_seconds = -1;  // from the start
  std::vector<Scrape> warm;          // the scrapes after the first complete one
  std::size_t complete = 0;          // samples of a complete scrape
  double requests_per_minute = 0;      // control requests once warm
  // A key's lifetime over its mean interval between fetches once warm: the
  // most for one key, and the mean; keys fetched at least three times.
  double per_key_per_lifetime = 0;
  double per_key_per_lifetime_mean = 0;
};

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

std::shared_ptr<exporter::ZavrikCollector> NewCollector(const router_sim::RouterSim& sim,
                                                        const std::vector<exporter::PreparedMetric>& defs, std::FILE* devnull,
                                                        int concurrency) {
  exporter::RouterSettings settings{sim.BaseURL(), "127.0.0.1", "",
                                    std::make_shared<const net::Credentials>(net::Credentials{"admin", "s3cret"}),
                                    net::HttpClient(), {std::shared_ptr<void>(), &defs}};
  settings.concurrency = static_cast<std::size_t>(concurrency);
  exporter::CollectorDeps deps{exporter::Console(devnull, devnull)};
  // A pool per router, as the program has one for all of its routers.
  deps.refreshPool = std::make_shared<exporter::RefreshPool>(exporter::Console(devnull, devnull));
  return std::make_shared<exporter::ZavrikCollector>(settings, std::move(deps));
}

Outcome Run(const Settings& s, int latency, const std::vector<exporter::PreparedMetric>& defs) {
  Outcome out;
  out.latency = latency;
  router_sim::Options o;
  o.username = "admin";
  o.password = "s3cret";
  o.latency = std::chrono::milliseconds(latency);
  router_sim::RouterSim sim(o);
  if (!sim.Start()) std::abort();

  std::FILE* devnull = std::fopen("/dev/null", "w");
  auto c = NewCollector(sim, defs, devnull, s.parallel);

  const Clock::time_point start = Clock::now();
  const auto since = [&](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
  c->LoadServices();
  out.descriptions_seconds = since(start);
  // The exporter takes half a second off the scrape timeout for its answer.
  const auto budget = std::chrono::milliseconds(s.timeout * 1000 - 500);
  const auto scrape = [&] {
    CountingSink sink;
    const Clock::time_point t = Clock::now();
    c->CollectWithin(sink, metrics::GatherOptions{t + budget});
    return Scrape{since(t), sink.samples};
  };
  // Every sample: what a scrape without a deadline carries, on a router of
  // its own so that this one's requests stay as they are.
  {
    router_sim::RouterSim full(router_sim::Options{.username = "admin", .password = "s3cret"});
    if (!full.Start()) std::abort();
    auto f = NewCollector(full, defs, devnull, 1);
    f->LoadServices();
    CountingSink sink;
    f->Collect(sink);
    out.complete = sink.samples;
  }
  const Clock::time_point end = start + std::chrono::seconds(s.seconds);
  while (Clock::now() < end) {
    if (scrape().samples >= out.complete) break;
  }
  out.first_complete_seconds = since(start);
  sim.ClearRequests();
  const Clock::time_point warm = Clock::now();
  for (Clock::time_point next = warm + std::chrono::seconds(s.interval); next < end;
       next += std::chrono::seconds(s.interval)) {
    std::this_thread::sleep_until(next);
    out.warm.push_back(scrape());
  }
  const double window = since(warm);

  // Control requests per key (action and arguments) against the key's lifetime.
  std::map<std::string, std::int64_t> lifetimes;  // SOAPAction to the shortest lifetime reading it
  for (const exporter::PreparedMetric& m : defs) {
    for (const std::string& action : {m.Action, m.ActionArgument ? m.ActionArgument->ProviderAction : std::string()}) {
      if (action.empty()) continue;
      auto [it, added] = lifetimes.emplace("\"" + m.Service + "#" + action + "\"", m.CacheEntryTTL);
      if (!added) it->second = std::min(it->second, m.CacheEntryTTL);
    }
  }
  struct Key {
    std::vector<Clock::time_point> fetches;
    std::int64_t lifetime = 0;
  };
  std::map<std::string, Key> per_key;
  std::size_t control = 0;
  for (const router_sim::LoggedRequest& r : sim.Requests()) {
    if (r.method != "POST") continue;
    ++control;
    std::string action(r.Header("SOAPAction"));
    if (!action.starts_with("\"")) action = "\"" + action + "\"";
    Key& k = per_key[action + r.body];
    // A request repeated after a digest challenge is the same fetch.
    if (k.fetches.empty() || r.received - k.fetches.back() > std::chrono::seconds(2)) k.fetches.push_back(r.received);
    auto l = lifetimes.find(action);
    k.lifetime = l == lifetimes.end() ? 0 : l->second;
  }
  out.requests_per_minute = window > 0 ? 60.0 * static_cast<double>(control) / window : 0;
  // Not requests over the window over the lifetime, which counts a fence
  // post: a key fetched exactly once per lifetime is fetched n + 1 times in
  // n lifetimes.
  double sum = 0;
  int keys = 0;
  for (const auto& [key, k] : per_key) {
    if (k.lifetime <= 0 || k.fetches.size() < 3) continue;
    const double mean_interval = std::chrono::duration<double>(k.fetches.back() - k.fetches.front()).count() /
                                 static_cast<double>(k.fetches.size() - 1);
    const double per_lifetime = static_cast<double>(k.lifetime) / mean_interval;
    out.per_key_per_lifetime = std::max(out.per_key_per_lifetime, per_lifetime);
    sum += per_lifetime;
    ++keys;
  }
  out.per_key_per_lifetime_mean = keys > 0 ? sum / keys : 0;
  c.reset();
  std::fclose(devnull);
  return out;
}

std::vector<int> ParseList(const char* text) {
  std::vector<int> v;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    v.push_back(static_cast<int>(std::strtol(p, &end, 10)));
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p) break;
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    if (a == "-latencies") {
      s.latencies = ParseList(argv[i + 1]);
    } else if (a == "-seconds") {
      s.seconds = std::atoi(argv[i + 1]);
    } else if (a == "-interval") {
      s.interval = std::atoi(argv[i + 1]);
    } else if (a == "-timeout") {
      s.timeout = std::atoi(argv[i + 1]);
    } else if (a == "-parallel") {
      s.parallel = std::atoi(argv[i + 1]);
    } else {
      std::fprintf(stderr, "router_timing: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  auto shipped = util::ReadFile(ZX_SOURCE_DIR "/metrics.json");
  if (!shipped) return 1;
  auto decoded = exporter::DecodeMetrics(*shipped);
  if (!decoded) return 1;
  const std::vector<exporter::PreparedMetric> defs = exporter::Prepare(std::move(*decoded));

  std::vector<Outcome> outcomes(s.latencies.size());
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < s.latencies.size(); ++i) {
    runs.emplace_back([&, i] { outcomes[i] = Run(s, s.latencies[i], defs); });
  }
  for (std::thread& t : runs) t.join();

  std::printf("| latency per answer | descriptions (s) | first complete scrape from start (s) | warm scrapes | "
              "scrape time p50 / p99 / max (ms) | samples per scrape, min / complete | router requests per minute | "
              "requests per key per lifetime, most / mean |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const Outcome& o : outcomes) {
    std::vector<double> ms;
    std::size_t least = o.warm.empty() ? 0 : o.warm.front().samples;
    for (const Scrape& w : o.warm) {
      ms.push_back(1000 * w.seconds);
      least = std::min(least, w.samples);
    }
    std::printf("| %d ms | %.1f | %.1f | %zu | %.1f / %.1f / %.1f | %zu / %zu | %.1f | %.2f / %.2f |\n", o.latency,
                o.descriptions_seconds, o.first_complete_seconds, o.warm.size(), Quantile(ms, 0.5), Quantile(ms, 0.99),
                ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), least, o.complete, o.requests_per_minute,
                o.per_key_per_lifetime, o.per_key_per_lifetime_mean);
  }
  return 0;
}
