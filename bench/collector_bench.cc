// Collection passes over the shipped definition files against the simulated
// router (digest authentication on, web-interface login):
//   - uncached: the router answers every request in a fixed 5 ms; the pass
//     should take no more than the sum of those answers plus 5 %, over a
//     handful of kept-alive connections;
//   - cached: every result fresh, so the pass is the exporter's own work;
//     alone and as a whole scrape (gathering and the text format).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "exporter/debug_view.h"
#include "exporter/definitions.h"
#include "exporter/memory_response_writer.h"
#include "exporter/zavrik_collector.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"
#include "net/http_client.h"
#include "router-sim/router_sim.h"
#include "zavrik_upnp/client.h"
#include "bench_hosts.h"
#include "util/file.h"

namespace {

// The simulator's account.
std::shared_ptr<const net::Credentials> Account() {
  return std::make_shared<const net::Credentials>(net::Credentials{"admin", "s3cret"});
}

constexpr auto kAnswerTime = std::chrono::milliseconds(5);

class NullSink : public metrics::SampleSink {
 public:
  std::size_t samples = 0;

 private:
  void Take(const metrics::SampleParts&) override { ++samples; }
};

// The shipped definitions, a collector with its descriptions loaded, and a
// clock the benchmark moves.
struct Setup {
  explicit Setup(std::chrono::milliseconds latency, bool with_lua = true) : sim(Options(latency)) {
    if (!sim.Start()) std::abort();
    devnull = std::fopen("/dev/null", "w");
    auto tr64 = exporter::ReadMetrics(ZX_SOURCE_DIR "/metrics.json");
    auto lua = exporter::ReadLuaMetrics(ZX_SOURCE_DIR "/metrics-lua.json");
    if (!tr64 || !lua) std::abort();
    metrics = exporter::Prepare(std::move(*tr64));
    for (const exporter::PreparedMetric& m : metrics) longest = std::max(longest, m.CacheEntryTTL);
    luaMetrics = std::move(lua->luaMetrics);
    for (const exporter::PreparedLuaMetric& m : luaMetrics) longest = std::max(longest, m.CacheEntryTTL);
    c = std::make_shared<exporter::ZavrikCollector>(
        exporter::RouterSettings{sim.BaseURL(), "127.0.0.1", sim.LuaURL(), Account(), net::HttpClient(), {std::shared_ptr<void>(), &metrics},
                                 with_lua ? std::shared_ptr<const std::vector<exporter::PreparedLuaMetric>>(
                                                std::shared_ptr<void>(), &luaMetrics)
                                          : nullptr,
                                 std::make_shared<const std::vector<zavrik_lua::LabelRename>>(std::move(lua->labelRenames))},
        exporter::CollectorDeps{exporter::Console(devnull, devnull), exporter::SelfMetrics(), [this] { return now; }});
    c->LoadServices();
    NullSink warm;  // digest challenge, login and connections before timing
    c->Collect(warm);
    samples = warm.samples;
  }
  ~Setup() { std::fclose(devnull); }

  static router_sim::Options Options(std::chrono::milliseconds latency) {
    router_sim::Options o;
    o.username = "admin";
    o.password = "s3cret";
    o.latency = latency;
    return o;
  }

  router_sim::RouterSim sim;
  std::FILE* devnull;
  std::vector<exporter::PreparedMetric> metrics;
  std::vector<exporter::PreparedLuaMetric> luaMetrics;
  std::int64_t longest = 0;
  std::int64_t now = 1'700'000'000;
  std::shared_ptr<exporter::ZavrikCollector> c;
  std::size_t samples = 0;
};

void BM_UncachedScrape(benchmark::State& state) {
  Setup s(kAnswerTime);
  const std::uint64_t warm_connections = s.sim.ConnectionsAccepted();
  std::size_t requests = 0;
  double seconds = 0;
  for (auto _ : state) {
    s.now += s.longest + 1;  // every entry stale
    s.sim.ClearRequests();
    NullSink sink;
    const auto start = std::chrono::steady_clock::now();
    s.c->Collect(sink);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    requests += s.sim.Requests().size();
    benchmark::DoNotOptimize(sink.samples);
  }
  const double answers = static_cast<double>(requests) * std::chrono::duration<double>(kAnswerTime).count();
  state.counters["requests_per_scrape"] = static_cast<double>(requests) / static_cast<double>(state.iterations());
  state.counters["ms_per_scrape"] = 1000 * seconds / static_cast<double>(state.iterations());
  state.counters["answers_ms_per_scrape"] = 1000 * answers / static_cast<double>(state.iterations());
  state.counters["overhead_percent"] = 100 * (seconds - answers) / answers;
  // Connections the simulator accepted in all, the warm-up pass included.
  state.counters["connections"] = static_cast<double>(s.sim.ConnectionsAccepted());
  state.counters["connections_after_warmup"] = static_cast<double>(s.sim.ConnectionsAccepted() - warm_connections);
  state.counters["samples"] = static_cast<double>(s.samples);
}
BENCHMARK(BM_UncachedScrape)->Unit(benchmark::kMillisecond)->Iterations(10);

// The router's answers alone: the requests of one uncached pass sent again
// one after another through the shared HTTP client, without the collector.
void BM_RouterAnswersOfOnePass(benchmark::State& state) {
  Setup s(kAnswerTime);
  s.now += s.longest + 1;
  s.sim.ClearRequests();
  NullSink sink;
  s.c->Collect(sink);
  std::vector<net::Request> replay;
  for (const router_sim::LoggedRequest& r : s.sim.Requests()) {
    net::Request q{r.method, s.sim.BaseURL() + r.path + (r.query.empty() ? "" : "?" + r.query), {}, r.body};
    for (const auto& [name, value] : r.headers) {
      if (name == "SOAPAction" || name == "Authorization" || name == "Content-Type") q.headers.push_back({name, value});
    }
    replay.push_back(std::move(q));
  }
  const net::HttpClient client;
  for (auto _ : state) {
    for (const net::Request& q : replay) benchmark::DoNotOptimize(client.Do(q));
  }
  state.counters["requests"] = static_cast<double>(replay.size());
}
BENCHMARK(BM_RouterAnswersOfOnePass)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CachedPass(benchmark::State& state) {
  Setup s(std::chrono::milliseconds(0));
  for (auto _ : state) {
    NullSink sink;
    s.c->Collect(sink);
    benchmark::DoNotOptimize(sink.samples);
  }
  state.counters["samples"] = static_cast<double>(s.samples);
  state.counters["requests"] = static_cast<double>(s.sim.Requests().size());
}
BENCHMARK(BM_CachedPass)->Unit(benchmark::kMicrosecond);

// Cached passes over the shipped TR-064 definitions with 86 hosts (about
// 200 samples, as the whole-exporter benchmark), on 1 and on 64 threads at
// once: the CPU per pass should hardly grow with the threads, since cached
// passes share nothing they write.
void BM_CachedPassThreads(benchmark::State& state) {
  static Setup* const s = [] {
    auto* setup = new Setup(std::chrono::milliseconds(0), false);
    setup->sim.SetHosts(bench::Hosts(86));
    setup->now += setup->longest + 1;
    NullSink warm;
    setup->c->Collect(warm);
    setup->samples = warm.samples;
    return setup;
  }();
  for (auto _ : state) {
    NullSink sink;
    s->c->Collect(sink);
    benchmark::DoNotOptimize(sink.samples);
  }
  state.counters["samples"] = benchmark::Counter(static_cast<double>(s->samples), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_CachedPassThreads)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Threads(1)
    ->Threads(64);

// The whole scrape from cache: the pass, gathering and the text format.
void BM_CachedScrapeText(benchmark::State& state) {
  Setup s(std::chrono::milliseconds(0));
  metrics::Registry registry;
  if (!registry.Register(s.c)) std::abort();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto g = registry.Gather();
    std::string out;
    metrics::WriteText(*g, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CachedScrapeText)->Unit(benchmark::kMicrosecond);

// The debug view of the same cached scrape (/metrics?debug=true): the pass
// with its record, the record as text and the exposition. Asked for by
// hand, not by Prometheus; BM_CachedScrapeText is what a scrape without it
// costs.
void BM_CachedDebugView(benchmark::State& state) {
  Setup s(std::chrono::milliseconds(0));
  metrics::Registry registry;
  if (!registry.Register(s.c)) std::abort();
  net::ServerRequest request;
  request.query.push_back({"debug", "true"});
  std::size_t bytes = 0;
  for (auto _ : state) {
    exporter::MemoryResponseWriter writer;
    exporter::ServeDebugView(request, writer, registry, "/metrics");
    bytes = writer.body.size();
    benchmark::DoNotOptimize(writer.body.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CachedDebugView)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
