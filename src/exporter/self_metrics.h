// The program's own six counters and its build information. Both counters of one name form one
// family, told apart by the constant label "Cache". Note the crossed
// meaning for TR-064: results_cached counts fetches from the router and
// results_loaded counts reuses of cached results; for Lua it is the other
// way round.
#pragma once

#include <memory>

#include "metrics/const_gauge.h"
#include "metrics/counter.h"

namespace exporter {

struct SelfMetrics {
  SelfMetrics();

  std::shared_ptr<metrics::Counter> collectErrors;
  std::shared_ptr<metrics::Counter> luaCollectErrors;
  std::shared_ptr<metrics::Counter> collectLuaResultsCached;
  std::shared_ptr<metrics::Counter> collectUpnpResultsCached;
  std::shared_ptr<metrics::Counter> collectLuaResultsLoaded;
  std::shared_ptr<metrics::Counter> collectUpnpResultsLoaded;
  // zavrik_exporter_build_info, served beside the counters in serve mode.
  std::shared_ptr<metrics::ConstGauge> buildInfo;
};

}  // namespace exporter
