// gzip of a scrape's text answer (200 and 2,000 router samples): zlib and
// libdeflate at several levels, the compressor set up per call or reused,
// for CPU time against the compressed size (counter "bytes"; "text_bytes"
// is the input).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "metrics/exposition.h"
#include "serving/gzip.h"
#include "metrics/registry.h"
#include "router_families.h"

namespace {

// Renders the answer text once per size and gives the same string to every compressor, so the
// results differ only by library, settings and setup. The first benchmark argument picks the size,
// the later ones the level or the window and memory settings. Benchmarks that reuse a stream or
// compressor set it up outside the timed loop; their distance from the per-answer ones is the
// price of that setup. Each ends in Finish, which reports the counters.
std::string Answer(int n) {
  metrics::Registry r;
  (void)r.Register(std::make_shared<bench::RouterCollector>(n));
  std::string out;
  metrics::WriteText(*r.Gather(), out);
  return out;
}

// Both answers are built on the first call and live until the program ends, so the reference stays
// valid. Callers fetch it before their timed loop, which keeps the rendering out of the
// measurement. A size other than 200 yields the large answer.
const std::string& AnswerOf(int n) {
  static const std::string small = Answer(200), large = Answer(2000);
  return n == 200 ? small : large;
}

// Throughput counts input bytes, not compressed ones, so a level that packs tighter does not look
// slower just for writing less.
void Finish(benchmark::State& state, const std::string& in, std::size_t bytes) {
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["text_bytes"] = static_cast<double>(in.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// zlib, a new stream per answer.
void BM_Zlib(benchmark::State& state) {
  const std::string& in = AnswerOf(static_cast<int>(state.range(0)));
  const int level = static_cast<int>(state.range(1));
  std::size_t bytes = 0;
  for (auto _ : state) {
    z_stream z{};
    // 15 window bits give a 32 KB window; the added 16 makes zlib write a gzip header and trailer
    // instead of its own.
    deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the stream's settings, so it is asked for after the init. It covers the
    // worst case, which lets the single deflate call with Z_FINISH below complete the answer.
    std::string out(deflateBound(&z, in.size()), '\0');
    // zlib declares the input pointer as non-const by default but only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // out keeps the length of the bound; total_out is what was really written.
    bytes = z.total_out;
    deflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state, in, bytes);
}
BENCHMARK(BM_Zlib)->ArgsProduct({{200, 2000}, {1, 3, 6}});

// zlib level 1 with a smaller window and hash (less memory per stream:
// about 2^(window+1) + 2^(mem+9) bytes), a new stream per answer.
void BM_ZlibSmall(benchmark::State& state) {
  const std::string& in = AnswerOf(static_cast<int>(state.range(0)));
  const int window = static_cast<int>(state.range(1)), mem = static_cast<int>(state.range(2));
  std::size_t bytes = 0;
  for (auto _ : state) {
    z_stream z{};
    // A window of 11 bits lets matches reach back 2 KB, one of 15 bits 32 KB; the added 16 again
    // selects the gzip format.
    deflateInit2(&z, 1, Z_DEFLATED, window + 16, mem, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    bytes = z.total_out;
    deflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state, in, bytes);
}
// Two sizes, three windows and four memory levels make 24 runs.
BENCHMARK(BM_ZlibSmall)->ArgsProduct({{200, 2000}, {11, 13, 15}, {4, 6, 7, 8}});

// zlib, one stream reset for every answer.
void BM_ZlibReused(benchmark::State& state) {
  const std::string& in = AnswerOf(static_cast<int>(state.range(0)));
  const int level = static_cast<int>(state.range(1));
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A finished stream takes no more input until it is reset. The reset keeps the allocated
    // memory and the settings and sets total_out back to 0, so bytes counts one answer and not the
    // sum.
    deflateReset(&z);
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    bytes = z.total_out;
    benchmark::DoNotOptimize(out.data());
  }
  deflateEnd(&z);
  Finish(state, in, bytes);
}
BENCHMARK(BM_ZlibReused)->ArgsProduct({{200, 2000}, {1, 6}});

// libdeflate, a new compressor per answer.
void BM_Libdeflate(benchmark::State& state) {
  const std::string& in = AnswerOf(static_cast<int>(state.range(0)));
  const int level = static_cast<int>(state.range(1));
  std::size_t bytes = 0;
  for (auto _ : state) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_gzip_compress_bound(c, in.size()), '\0');
    // Compresses the whole buffer in one call and returns the compressed size, or 0 if the output
    // does not fit, which the bound rules out.
    bytes = libdeflate_gzip_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state, in, bytes);
}
BENCHMARK(BM_Libdeflate)->ArgsProduct({{200, 2000}, {1, 3, 6}});

// libdeflate, one compressor for every answer.
void BM_LibdeflateReused(benchmark::State& state) {
  const std::string& in = AnswerOf(static_cast<int>(state.range(0)));
  const int level = static_cast<int>(state.range(1));
  // The level is fixed when the compressor is allocated. Nothing of one answer carries over into
  // the next, so no reset is needed between calls.
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out(libdeflate_gzip_compress_bound(c, in.size()), '\0');
    bytes = libdeflate_gzip_compress(c, in.data(), in.size(), out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_compressor(c);
  Finish(state, in, bytes);
}
BENCHMARK(BM_LibdeflateReused)->ArgsProduct({{200, 2000}, {1, 3, 6}});

// What the handler uses.
void BM_MetricsGzip(benchmark::State& state) {
  const std::string& in = AnswerOf(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Starts without capacity on each pass, so growing the output is part of the measured time.
    std::string out;
    (void)serving::Gzip(in, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state, in, bytes);
}
BENCHMARK(BM_MetricsGzip)->Arg(200)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
