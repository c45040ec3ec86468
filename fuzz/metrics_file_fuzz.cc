// The TR-064 definition file: decoding, preparation, and the prepared
// descriptors through registration and exposition.
#include <cmath>

#include "exporter/definitions.h"
#include "exposition_check.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto metrics = exporter::DecodeMetrics(fuzz::Text(data, size));
  if (!metrics) {
    FUZZ_CHECK(!metrics.error().message.empty(), "a decoding error without a reason");
    return 0;
  }
  std::vector<fuzz::Described> described;
  for (const exporter::PreparedMetric& m : exporter::Prepare(std::move(*metrics))) {
    FUZZ_CHECK(m.CacheEntryTTL >= 30, std::to_string(m.CacheEntryTTL));
    // A decoded scale is finite and above 0, so a finite value stays finite
    // or becomes infinite, never NaN, and keeps its sign.
    FUZZ_CHECK(std::isfinite(m.Scale) && m.Scale > 0, std::to_string(m.Scale));
    FUZZ_CHECK(exporter::Scaled(m, 1.0) > 0 && exporter::Scaled(m, 0.0) == 0, std::to_string(m.Scale));
    FUZZ_CHECK(m.Desc != nullptr, "no descriptor");
    std::size_t commas = 0;
    for (char c : m.fixedLabelValues) commas += c == ',';
    FUZZ_CHECK(commas >= m.PromDesc.FixedLabels.size(), m.fixedLabelValues);
    described.push_back({m.Desc, m.MetricType});
  }
  fuzz::CheckExposition(std::move(described));
  return 0;
}
