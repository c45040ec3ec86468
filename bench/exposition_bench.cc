// Gathering and rendering one scrape of 200 and 2,000 router samples: the
// text format, the text format gzip-compressed, the protobuf format, and
// the whole handler (with the process metrics) into an in-memory response.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "metrics/exposition.h"
#include "serving/gzip.h"
#include "serving/handler.h"
#include "metrics/process_collector.h"
#include "metrics/registry.h"
#include "router_families.h"

namespace {

// Times the stages of a scrape against a registry that holds one collector of n router samples, n
// being the benchmark's argument. Render gathers, writes the chosen format and, for TextGzip,
// compresses the text; BM_GatherOnly stops after the gathering, so the difference between the two
// is the cost of rendering. BM_HandlerText sends a request through the handler instead, into a
// response that only counts bytes. Each benchmark builds its registry before the timed loop, so
// registration is not measured.
std::unique_ptr<metrics::Registry> RouterRegistry(int n) {
  auto r = std::make_unique<metrics::Registry>();
  (void)r->Register(std::make_shared<bench::RouterCollector>(n));
  return r;
}

enum class Mode { Text, TextGzip, Proto };

void Render(benchmark::State& state, Mode mode) {
  auto registry = RouterRegistry(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto g = registry->Gather();
    std::string out;
    // On the first pass bytes is still 0, so only the 4,096 spare bytes are reserved.
    out.reserve(bytes + 4096);  // as the handler does, from the last answer
    if (mode == Mode::Proto) {
      metrics::WriteProtoDelimited(*g, out);
    } else {
      metrics::WriteText(*g, out);
    }
    if (mode == Mode::TextGzip) {
      std::string packed;
      (void)serving::Gzip(out, packed);
      // After the swap out holds the compressed body, so the size taken below is the compressed
      // one in this mode.
      out.swap(packed);
    }
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Items are router samples, which makes the rates for 200 and 2,000 comparable.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GatherText(benchmark::State& state) { Render(state, Mode::Text); }
void BM_GatherTextGzip(benchmark::State& state) { Render(state, Mode::TextGzip); }
void BM_GatherProto(benchmark::State& state) { Render(state, Mode::Proto); }

void BM_GatherOnly(benchmark::State& state) {
  auto registry = RouterRegistry(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(registry->Gather());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Drops the body and reports every byte as written, so the handler never meets a short or failed
// write.
struct NullResponse final : net::ResponseWriter {
  net::HeaderMap header;
  std::size_t written = 0;
  net::HeaderMap& Header() override { return header; }
  void WriteHeader(int) override {}
  util::Expected<std::size_t> Write(std::string_view data) override {
    written += data.size();
    return data.size();
  }
};

void BM_HandlerText(benchmark::State& state) {
  auto registry = RouterRegistry(static_cast<int>(state.range(0)));
  (void)registry->Register(metrics::NewProcessCollector());
  auto handler = *serving::MetricsHandler::Create(*registry);
  net::ServerRequest request;
  for (auto _ : state) {
    // A new response for each pass, so headers and the byte count start empty.
    NullResponse response;
    handler->Serve(request, response);
    benchmark::DoNotOptimize(response.written);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_GatherOnly)->Arg(200)->Arg(2000);
BENCHMARK(BM_GatherText)->Arg(200)->Arg(2000);
BENCHMARK(BM_GatherTextGzip)->Arg(200)->Arg(2000);
BENCHMARK(BM_GatherProto)->Arg(200)->Arg(2000);
BENCHMARK(BM_HandlerText)->Arg(200)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
