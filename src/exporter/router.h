// One router as the exporter reads it: where it is, the account, and the
// definitions read from it. Every router gets a collector of its own
// (ZavrikCollector), which holds all of that router's state: its loaded
// descriptions with their digest challenge, its result and page caches,
// its web-interface session and its counters. Routers share only the
// connection pool underneath their HTTP clients, the clients' settings
// when they are the same, and the prepared definitions (read-only).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exporter/definitions.h"
#include "exporter/zavrik_collector.h"
#include "net/credentials.h"
#include "net/http_client.h"
#include "zavrik_lua/records.h"

namespace exporter {

struct RouterSettings {
  std::string gatewayUrl;  // TR-064 base URL, as given
  std::string gateway;     // its host: the "gateway" label
  std::string gatewayLuaUrl;
  std::shared_ptr<const net::Credentials> credentials;  // never null
  net::HttpClient client;  // its CA and time limits
  const std::vector<Metric>* metrics = nullptr;        // prepared; must outlive the collector
  const std::vector<LuaMetric>* luaMetrics = nullptr;  // prepared; null: Lua collection disabled
  std::shared_ptr<const std::vector<zavrik_lua::LabelRename>> labelRenames;  // with luaMetrics
  zavrik_upnp::DescriptionNames descriptions;
};

// Sets the collector's router fields from settings: base URL, gateway,
// credentials, description names, definitions and, with Lua, a new web-interface session that
// has not logged in yet.
void ConfigureRouter(ZavrikCollector& collector, const RouterSettings& settings);

}  // namespace exporter
