/*
 * Creates the exporter's counters and build gauge, held by shared pointers so that a registry can
 * share them with the program; nothing is registered here.
 */
#include "exporter/self_metrics.h"

#include "exporter/build_info.h"

namespace exporter {
namespace {

constexpr char kCachedHelp[] = "Number of results taken from cache.";
constexpr char kLoadedHelp[] = "Number of results loaded from zavrik.";

// A null cache gives a counter without labels; otherwise its text becomes the constant label that
// separates two counters of one name.
std::shared_ptr<metrics::Counter> NewCounter(const char* name, const char* help, const char* cache = nullptr) {
  if (cache == nullptr) return std::make_shared<metrics::Counter>(name, help);
  return std::make_shared<metrics::Counter>(name, help, std::map<std::string, std::string>{{"Cache", cache}});
}

}  // namespace

// The Lua counters exist even when Lua is disabled; start-up then just does not register them.
SelfMetrics::SelfMetrics()
    : collectErrors(NewCounter("zavrik_exporter_collectErrors", "Number of collection errors.")),
      luaCollectErrors(NewCounter("zavrik_exporter_luaCollectErrors", "Number of lua collection errors.")),
      collectLuaResultsCached(NewCounter("zavrik_exporter_results_cached", kCachedHelp, "LUA")),
      collectUpnpResultsCached(NewCounter("zavrik_exporter_results_cached", kCachedHelp, "UPNP")),
      collectLuaResultsLoaded(NewCounter("zavrik_exporter_results_loaded", kLoadedHelp, "LUA")),
      collectUpnpResultsLoaded(NewCounter("zavrik_exporter_results_loaded", kLoadedHelp, "UPNP")),
      buildInfo(NewBuildInfoGauge()) {}

}  // namespace exporter
