// Counter increments from one and from many threads at once (the collector
// adds to its counters once per pass).
#include <benchmark/benchmark.h>

#include "metrics/counter.h"

namespace {

metrics::Counter& Shared() {
  static metrics::Counter c("bench_total", "b");
  return c;
}

void BM_CounterInc(benchmark::State& state) {
  for (auto _ : state) Shared().Inc();
}
BENCHMARK(BM_CounterInc)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
