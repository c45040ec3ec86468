// One router as the exporter reads it: where it is, the account, the HTTP
// client it is read with, and the definitions read from it. Every router
// gets a collector of its own (ZavrikCollector, built from these
// settings), which holds all of that router's state: its loaded
// descriptions, its TR-064 client with the digest challenge, its result
// and page caches, its web-interface session and its counters. Routers
// share only the connection pool underneath their HTTP clients, the
// clients' settings when they are the same, the prepared definitions
// (read-only, shared), and the TR-064 model of the same documents
// (read-only, zavrik_upnp/model_cache.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exporter/definitions.h"
#include "metrics/collector.h"
#include "net/credentials.h"
#include "net/http_client.h"
#include "zavrik_lua/records.h"
#include "zavrik_upnp/description.h"

namespace exporter {

class ZavrikCollector;

struct RouterSettings {
  std::string gatewayUrl;  // TR-064 base URL, as given
  std::string gateway;     // its host: the "gateway" label
  std::string gatewayLuaUrl;
  std::shared_ptr<const net::Credentials> credentials;  // never null
  net::HttpClient client;  // its CA and time limits
  std::shared_ptr<const std::vector<PreparedMetric>> metrics;        // prepared
  std::shared_ptr<const std::vector<PreparedLuaMetric>> luaMetrics;  // prepared; null: Lua collection disabled
  std::shared_ptr<const std::vector<zavrik_lua::LabelRename>> labelRenames;  // with luaMetrics
  zavrik_upnp::DescriptionNames descriptions;
  // Requests to the router at once on the cold path: loading the
  // descriptions and a pass's first loads (-gateway-concurrency).
  std::size_t concurrency = 1;
};

// The definitions a collector reads its router with, shared read-only by
// the routers whose files are the same; a reload hands a kept collector
// new ones.
struct RouterDefinitions {
  std::shared_ptr<const std::vector<PreparedMetric>> metrics;        // null: none
  std::shared_ptr<const std::vector<PreparedLuaMetric>> luaMetrics;  // null: none (or Lua disabled)
  std::shared_ptr<const std::vector<zavrik_lua::LabelRename>> labelRenames;
};

// What a router registers where it is served (the main router in the
// program's registry for /metrics, a target in its own for /probe), in
// this order: its collector; collectErrors, collectUpnpResultsCached,
// collectUpnpResultsLoaded; and, with Lua, luaCollectErrors,
// collectLuaResultsCached, collectLuaResultsLoaded.
std::vector<std::shared_ptr<metrics::Collector>> RouterCollectors(const std::shared_ptr<ZavrikCollector>& collector);

}  // namespace exporter
