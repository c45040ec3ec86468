// Decoding and value extraction on a web-interface page of realistic size:
// a device list of 64 hosts with nested statistics, as the network overview
// page returns it (about 30 KB).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "zavrik_lua/extract.h"
#include "zavrik_lua/json_page.h"

namespace {

std::string DevicePage(int devices) {
  std::string body = R"({"pid":"netDev","hide":{"ssoSet":true,"liveTv":true},"time":[],"data":{"devices":[)";
  for (int i = 0; i < devices; ++i) {
    const std::string n = std::to_string(i);
    if (i) body += ',';
    body += R"({"UID":"landevice)" + n + R"(","name":"host-)" + n + R"(","ipv4":{"ip":"192.168.178.)" + n +
            R"(","dhcp":true},"mac":"AA:BB:CC:00:00:)" + std::to_string(10 + i % 90) +
            R"(","type":")" + (i % 3 ? "wlan" : "lan") + R"(","active":)" + (i % 5 ? "true" : "false") +
            R"(,"state":{"class":"globe_online"},"properties":[{"txt":"2,4 GHz"},{"txt":"WLAN"}],)" +
            R"("stats":{"rx":)" + std::to_string(123456789 + 1000 * i) + R"(,"tx":)" +
            std::to_string(9876543 + 77 * i) + R"(,"rate":)" + std::to_string(1.5 * i) + R"(}})";
  }
  body += R"(],"energy":{"total":{"percent":42.5,"watt":7.25},"cpu":{"percent":30}}},"sid":"0123456789abcdef"})";
  return body;
}

const std::string& Page() {
  static const std::string page = DevicePage(64);
  return page;
}

void BM_ParseJSON(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zavrik_lua::ParseJSON(Page()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
}
BENCHMARK(BM_ParseJSON);

// One definition over every device, with two labels and the renames.
void BM_GetMetricsStar(benchmark::State& state) {
  const auto page = zavrik_lua::ParseJSON(Page());
  const std::vector<zavrik_lua::LabelRename> renames = {
      {std::make_shared<const re2::RE2>("^host-1\\d$"), "teen"},
      {std::make_shared<const re2::RE2>("^host-6"), "sixty"},
  };
  const zavrik_lua::LuaMetricValueDefinition def{"data.devices.*", "stats.rx", "", {"name", "mac"}};
  for (auto _ : state) benchmark::DoNotOptimize(zavrik_lua::GetMetrics(renames, page, def));
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_GetMetricsStar);

// One value by a fixed path, the common case for summary pages.
void BM_GetMetricsSingle(benchmark::State& state) {
  const auto page = zavrik_lua::ParseJSON(Page());
  const zavrik_lua::LuaMetricValueDefinition def{"data.energy.total", "watt", "", {}};
  for (auto _ : state) benchmark::DoNotOptimize(zavrik_lua::GetMetrics({}, page, def));
}
BENCHMARK(BM_GetMetricsSingle);

}  // namespace

BENCHMARK_MAIN();
