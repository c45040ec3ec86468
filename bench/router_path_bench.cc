// The router path: whole scrapes (collection pass, gathering, text format,
// through the metrics handler) whose every result is stale, against the
// simulated router answering each request in a fixed 5 ms. The definitions
// are the shipped host count and the per-host index definition over 49
// hosts: 50 distinct keys, so 50 requests per scrape. Reports the scrape
// time next to the router's nominal 50 x 5 ms and next to the same requests
// replayed without the exporter after each scrape (what the router's
// answers really take), and the TCP connections the router accepted per
// scrape.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_hosts.h"
#include "exporter/definitions.h"
#include "exporter/memory_response_writer.h"
#include "exporter/zavrik_collector.h"
#include "serving/handler.h"
#include "metrics/registry.h"
#include "net/http_client.h"
#include "router-sim/router_sim.h"
#include "zavrik_upnp/client.h"
#include "util/file.h"

namespace {

// The simulator's account.
std::shared_ptr<const net::Credentials> Account() {
  return std::make_shared<const net::Credentials>(net::Credentials{"admin", "s3cret"});
}

constexpr auto kAnswerTime = std::chrono::milliseconds(5);
constexpr int kHosts = 49;  // with the host count: 50 keys

void BM_UncachedRouterPath(benchmark::State& state) {
  router_sim::Options o;
  o.username = "admin";
  o.password = "s3cret";
  o.latency = kAnswerTime;
  router_sim::RouterSim sim(o);
  sim.SetHosts(bench::Hosts(kHosts));
  if (!sim.Start()) std::abort();

  auto shipped = util::ReadFile(ZX_SOURCE_DIR "/metrics.json");
  if (!shipped) std::abort();
  auto all = exporter::DecodeMetrics(*shipped);
  if (!all) std::abort();
  std::vector<exporter::PreparedMetric> defs;
  for (exporter::Metric& m : *all) {
    if (m.Service != "urn:dslforum-org:service:Hosts:1") continue;
    defs.push_back(exporter::Prepare(std::move(m)));
  }
  std::int64_t longest = 0;
  for (const exporter::PreparedMetric& m : defs) longest = std::max(longest, m.CacheEntryTTL);

  std::FILE* devnull = std::fopen("/dev/null", "w");
  std::int64_t now = 1'700'000'000;
  auto c = std::make_shared<exporter::ZavrikCollector>(
      exporter::RouterSettings{sim.BaseURL(), "127.0.0.1", "", Account(), net::HttpClient(), {std::shared_ptr<void>(), &defs}},
      exporter::CollectorDeps{exporter::Console(devnull, devnull), exporter::SelfMetrics(), [&now] { return now; }});
  c->LoadServices();
  metrics::Registry registry;
  if (!registry.Register(c)) std::abort();
  auto handler = serving::MetricsHandler::Create(registry);
  if (!handler) std::abort();

  {  // digest challenge and connection before timing
    exporter::MemoryResponseWriter warm;
    (*handler)->Serve(net::ServerRequest{}, warm);
  }
  const std::uint64_t warm_connections = sim.ConnectionsAccepted();
  std::uint64_t replay_connections = 0;
  std::size_t requests = 0;
  double seconds = 0, replay_seconds = 0;
  const net::HttpClient client;
  for (auto _ : state) {
    now += longest + 1;  // every entry stale
    sim.ClearRequests();
    exporter::MemoryResponseWriter response;
    const auto start = std::chrono::steady_clock::now();
    (*handler)->Serve(net::ServerRequest{}, response);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    requests += sim.Requests().size();
    if (response.statusCode != 200) state.SkipWithError("scrape failed");
    // The router's answers alone, right after, so that both see the same
    // load of a shared machine: the scrape's requests sent again, one after
    // another through an HTTP client of the same kind.
    std::vector<net::Request> replay;
    for (const router_sim::LoggedRequest& r : sim.Requests()) {
      net::Request q{r.method, sim.BaseURL() + r.path + (r.query.empty() ? "" : "?" + r.query), {}, r.body};
      for (const auto& [name, value] : r.headers) {
        if (name == "SOAPAction" || name == "Authorization" || name == "Content-Type") q.headers.push_back({name, value});
      }
      replay.push_back(std::move(q));
    }
    const std::uint64_t before_replay = sim.ConnectionsAccepted();
    const auto replay_start = std::chrono::steady_clock::now();
    for (const net::Request& q : replay) benchmark::DoNotOptimize(client.Do(q));
    replay_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - replay_start).count();
    replay_connections += sim.ConnectionsAccepted() - before_replay;
  }
  const double n = static_cast<double>(state.iterations());
  const double answers = static_cast<double>(requests) * std::chrono::duration<double>(kAnswerTime).count();
  state.counters["requests_per_scrape"] = static_cast<double>(requests) / n;
  state.counters["ms_per_scrape"] = 1000 * seconds / n;
  state.counters["answers_ms_per_scrape"] = 1000 * answers / n;
  state.counters["overhead_percent"] = 100 * (seconds - answers) / answers;
  state.counters["replay_ms"] = 1000 * replay_seconds / n;
  state.counters["overhead_vs_replay_percent"] = 100 * (seconds - replay_seconds) / replay_seconds;
  const std::uint64_t scrape_connections = sim.ConnectionsAccepted() - warm_connections - replay_connections;
  state.counters["connections_per_scrape"] = static_cast<double>(scrape_connections) / n;
  state.counters["connections_with_warmup"] = static_cast<double>(sim.ConnectionsAccepted() - replay_connections);
  std::fclose(devnull);
}
BENCHMARK(BM_UncachedRouterPath)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
