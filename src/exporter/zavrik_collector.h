// The one collector the metrics registry asks for samples: the router's
// TR-064 base URL and credentials, the Lua session and label renames when
// Lua collection is enabled, and the router's TR-064 model once loaded.
// Only Root changes after start-up, under the collector's own lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "metrics/collector.h"
#include "zavrik_lua/records.h"

namespace zavrik_upnp {
struct Root;
}

namespace exporter {

struct Metric;
struct LuaMetric;

class ZavrikCollector final : public metrics::Collector {
 public:
  std::string URL;      // gateway-url exactly as given
  std::string Gateway;  // its host: the value of the "gateway" label
  std::string Username;
  std::string Password;
  std::shared_ptr<lua_client::LuaSession> LuaSession;  // present exactly when Lua is enabled
  std::shared_ptr<const std::vector<lua_client::LabelRename>> LabelRenames;  // likewise

  // The prepared definitions, owned by the program and read-only.
  const std::vector<Metric>* metricDefs = nullptr;
  const std::vector<LuaMetric>* luaMetricDefs = nullptr;  // null when Lua is disabled

  // Loads the router's TR-064 descriptions, retrying until they load, and
  // publishes Root. Until the TR-064 client is wired in, it returns at once
  // and Root stays absent, so passes contribute nothing.
  void LoadServices();

  // Announces the descriptor of every TR-064 definition, in file order.
  void Describe(metrics::DescSink& sink) override;
  void Collect(metrics::SampleSink& sink) override;

  void Lock() const { mu_.lock(); }
  void Unlock() const { mu_.unlock(); }

  // Root under the lock: absent until the descriptions are loaded, then
  // never changed.
  std::shared_ptr<const zavrik_upnp::Root> GetRoot() const {
    std::lock_guard lock(mu_);
    return Root;
  }
  void SetRoot(std::shared_ptr<const zavrik_upnp::Root> root) {
    std::lock_guard lock(mu_);
    Root = std::move(root);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const zavrik_upnp::Root> Root;  // guarded by mu_
};

}  // namespace exporter
