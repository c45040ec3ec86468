// The Lua definition file: decoding, the rename rules' compilation,
// preparation, and the prepared descriptors through registration and
// exposition.
#include <cmath>

#include "exporter/definitions.h"
#include "exposition_check.h"
#include "fuzz_util.h"
#include "zavrik_lua/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = exporter::DecodeLuaMetricsFile(fuzz::Text(data, size));
  if (!file) {
    FUZZ_CHECK(!file.error().message.empty(), "a decoding error without a reason");
    return 0;
  }
  auto renames = exporter::CompileRenames(file->LabelRenames);
  if (renames) {
    // Every rule against every rename target and a fixed label.
    for (const exporter::LuaLabelRename& rule : file->LabelRenames) {
      (void)zavrik_lua::getRenamedLabel(*renames, rule.RenameLabel);
    }
    (void)zavrik_lua::getRenamedLabel(*renames, "ethernet");
  } else {
    FUZZ_CHECK(!renames.error().message.empty(), "a compile error without a reason");
  }
  std::vector<fuzz::Described> described;
  for (exporter::LuaMetric& decoded : file->Metrics) {
    const exporter::PreparedLuaMetric m = exporter::Prepare(std::move(decoded));
    FUZZ_CHECK(m.CacheEntryTTL >= 30, std::to_string(m.CacheEntryTTL));
    // A decoded scale is finite and above 0, so a finite value stays finite
    // or becomes infinite, never NaN, and keeps its sign.
    FUZZ_CHECK(std::isfinite(m.Scale) && m.Scale > 0, std::to_string(m.Scale));
    FUZZ_CHECK(exporter::Scaled(m, 1.0) > 0 && exporter::Scaled(m, 0.0) == 0, std::to_string(m.Scale));
    FUZZ_CHECK(m.LuaPage.Path == m.Path && m.LuaMetricDef.Key == m.ResultKey, m.Path);
    described.push_back({m.Desc, m.MetricType});
  }
  fuzz::CheckExposition(std::move(described));
  return 0;
}
