#include "exporter/router.h"

#include "zavrik_upnp/client.h"

namespace exporter {

void ConfigureRouter(ZavrikCollector& c, const RouterSettings& s) {
  c.URL = s.gatewayUrl;
  c.Gateway = s.gateway;
  c.Http = s.client;
  c.Tr64Client = std::make_shared<zavrik_upnp::Client>(s.client, s.credentials);
  c.Descriptions = s.descriptions;
  c.metricDefs = s.metrics;
  c.luaMetricDefs = s.luaMetrics;
  if (s.luaMetrics != nullptr) {
    c.LuaSession =
        std::make_shared<zavrik_lua::LuaSession>(zavrik_lua::LuaSession{s.gatewayLuaUrl, s.credentials, {}, {}});
    c.LabelRenames = s.labelRenames;
  } else {
    c.LuaSession = nullptr;
    c.LabelRenames = nullptr;
  }
}

}  // namespace exporter
