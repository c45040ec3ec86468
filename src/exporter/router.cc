/*
 * Lists a router's collector together with the counters it keeps, so that a caller gets them all
 * as plain collectors.
 */
#include "exporter/router.h"

#include "exporter/zavrik_collector.h"

namespace exporter {

std::vector<std::shared_ptr<metrics::Collector>> RouterCollectors(const std::shared_ptr<ZavrikCollector>& collector) {
  const SelfMetrics& k = collector->counters();
  std::vector<std::shared_ptr<metrics::Collector>> collectors = {collector, k.collectErrors,
                                                                 k.collectUpnpResultsCached, k.collectUpnpResultsLoaded};
  // Four entries without a Lua session, seven with one.
  if (collector->LuaSession()) {
    collectors.insert(collectors.end(), {k.luaCollectErrors, k.collectLuaResultsCached, k.collectLuaResultsLoaded});
  }
  return collectors;
}

}  // namespace exporter
