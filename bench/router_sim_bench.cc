// The router simulator's own cost per answer on loopback, through the
// shared HTTP client: what a benchmark of the exporter pays for its router
// before any configured latency.
#include <benchmark/benchmark.h>

#include "net/http_client.h"
#include "router-sim/router_sim.h"

namespace {

constexpr char kType[] = "urn:dslforum-org:service:WANCommonInterfaceConfig:1";

// The simulator is built and started on the first call, and the benchmarks below all talk to that
// one instance. A function static is initialized once even when the threads of BM_SoapCall arrive
// together: one starts it, the others wait.
router_sim::RouterSim& Sim() {
  static router_sim::RouterSim sim;
  static const bool started = sim.Start().has_value();
  if (!started) std::abort();
  return sim;
}

const net::HttpClient& Client() {
  static const net::HttpClient client;
  return client;
}

// The caller builds the request once, outside the timed loop, so only the round trip is measured.
// A failed request or a status other than 200 ends the run before a byte rate is set.
void Run(benchmark::State& state, const net::Request& req) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = Client().Do(req);
    if (!r || r->status != 200) {
      state.SkipWithError("request failed");
      return;
    }
    bytes += r->body.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Description(benchmark::State& state) {
  Run(state, {"GET", Sim().BaseURL() + "/tr64desc.xml", {}, {}});
}
BENCHMARK(BM_Description);

void BM_Scpd(benchmark::State& state) {
  Run(state, {"GET", Sim().BaseURL() + "/wanpppconnSCPD.xml", {}, {}});
}
BENCHMARK(BM_Scpd);

void BM_SoapCall(benchmark::State& state) {
  std::string body = std::string(
                         "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
                         "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:GetAddonInfos "
                         "xmlns:u=\"") +
                     kType + "\"></u:GetAddonInfos></s:Body></s:Envelope>";
  Run(state, {"POST", Sim().BaseURL() + Sim().ControlPath(kType),
              {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPAction", std::string(kType) + "#GetAddonInfos"}},
              body});
}
// Runs with 1, 2, 4 and 8 threads against the one simulator. Rates go by wall time, since a thread
// waiting for its answer uses hardly any CPU time.
BENCHMARK(BM_SoapCall)->ThreadRange(1, 8)->UseRealTime();

void BM_LoginChallenge(benchmark::State& state) {
  Run(state, {"GET", Sim().LuaURL() + "/login_sid.lua", {}, {}});
}
BENCHMARK(BM_LoginChallenge);

}  // namespace

BENCHMARK_MAIN();
