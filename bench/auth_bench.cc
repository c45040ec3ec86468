// Basic authentication of one request: a check that pays bcrypt (a wrong
// password, at the costs users pick) against the remembered check that a
// scraper sending the same credentials gets after its first request.
#include <benchmark/benchmark.h>
#include <crypt.h>

#include <memory>
#include <string>

#include "net/basic_auth.h"
#include "util/base64.h"

namespace {

std::string Hash(const std::string& password, int cost) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt);
  auto data = std::make_unique<crypt_data>();
  return crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
}

std::shared_ptr<const net::BasicAuth> Auth(int cost) {
  return *net::BasicAuth::Create({{"prometheus", Hash("s3cret", cost)}}, "zavrik_exporter");
}

// Every check fails, so every one runs bcrypt.
void BM_BcryptCheck(benchmark::State& state) {
  auto auth = Auth(static_cast<int>(state.range(0)));
  const std::string wrong = "Basic " + util::Base64Encode("prometheus:wrong");
  for (auto _ : state) benchmark::DoNotOptimize(auth->Allows(wrong));
}
BENCHMARK(BM_BcryptCheck)->Arg(5)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond);

// A failed check for users of different costs and for an unknown user:
// each should cost what one of the costliest hash does (here 10), so that
// the time of a refusal tells nothing of which users exist.
void BM_FailedCheckByUser(benchmark::State& state) {
  static const auto auth =
      *net::BasicAuth::Create({{"alice", Hash("s3cret", 10)}, {"bob", Hash("hunter2", 4)}}, "zavrik_exporter");
  const char* users[] = {"alice", "bob", "carol"};
  const std::string wrong = "Basic " + util::Base64Encode(std::string(users[state.range(0)]) + ":wrong");
  state.SetLabel(state.range(0) == 0 ? "alice, cost 10" : state.range(0) == 1 ? "bob, cost 4" : "unknown user");
  for (auto _ : state) benchmark::DoNotOptimize(auth->Allows(wrong));
}
BENCHMARK(BM_FailedCheckByUser)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The scraper's steady state: the keyed hash of its pair is remembered.
void BM_RememberedCheck(benchmark::State& state) {
  auto auth = Auth(static_cast<int>(state.range(0)));
  const std::string right = "Basic " + util::Base64Encode("prometheus:s3cret");
  if (!auth->Allows(right)) state.SkipWithError("the right password was refused");
  for (auto _ : state) benchmark::DoNotOptimize(auth->Allows(right));
}
BENCHMARK(BM_RememberedCheck)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
