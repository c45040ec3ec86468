#include "exporter/router.h"

namespace exporter {

void ConfigureRouter(ZavrikCollector& c, const RouterSettings& s) {
  c.URL = s.gatewayUrl;
  c.Gateway = s.gateway;
  c.Username = s.username;
  c.Password = s.password;
  c.Descriptions = s.descriptions;
  c.metricDefs = s.metrics;
  c.luaMetricDefs = s.luaMetrics;
  if (s.luaMetrics != nullptr) {
    c.LuaSession = std::make_shared<zavrik_lua::LuaSession>(
        zavrik_lua::LuaSession{s.gatewayLuaUrl, s.username, s.password, {}, {}});
    c.LabelRenames = s.labelRenames;
  } else {
    c.LuaSession = nullptr;
    c.LabelRenames = nullptr;
  }
}

}  // namespace exporter
