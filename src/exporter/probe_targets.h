// The routers of the targets file as the exporter serves them: each with a
// collector of its own (its descriptions, loaded in the background with the
// 60 s retry; its caches; its web-interface session and digest challenge;
// its counters), a registry holding that collector and its counters, and
// the handler that answers a probe from that registry alone (no process
// metrics, no handler metrics) in the formats of /metrics.
//
// Probes of different targets share nothing but the connection pool (and
// the HTTP client's settings when they name the same CA file); probes of
// one target share its collector, and so its single-flight caches, as
// overlapping scrapes of /metrics do.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/definitions.h"
#include "exporter/program.h"
#include "exporter/targets_file.h"
#include "exporter/zavrik_collector.h"
#include "serving/handler.h"
#include "metrics/registry.h"

namespace exporter {

struct ProbeTarget {
  std::string name;
  std::shared_ptr<ZavrikCollector> collector;
  std::unique_ptr<metrics::Registry> registry;
  std::shared_ptr<serving::MetricsHandler> handler;  // answers from registry
};

class ProbeTargets {
 public:
  // The target of that name (exactly); null for any other.
  const ProbeTarget* Find(std::string_view name) const;
  // File order.
  const std::vector<std::unique_ptr<ProbeTarget>>& all() const { return targets_; }

  // For a reload, on a set not served yet: each router whose namesake in
  // previous is the same router (ZavrikCollector::SameRouter) takes over
  // that collector, with its state and this set's definitions, in a new
  // registry. Returns the collectors that stay new, to be loaded.
  std::vector<std::shared_ptr<ZavrikCollector>> KeepRouters(const ProbeTargets& previous);

 private:
  friend util::Expected<std::shared_ptr<ProbeTargets>> BuildTargets(std::vector<TargetConfig>, const Program&);
  struct LuaFile {
    std::shared_ptr<const std::vector<PreparedLuaMetric>> metrics;
    std::shared_ptr<const std::vector<zavrik_lua::LabelRename>> renames;
  };
  // Definition files read for targets, by path; the main router's are
  // shared with targets that name the same path.
  std::map<std::string, std::shared_ptr<const std::vector<PreparedMetric>>> metric_files_;
  std::map<std::string, LuaFile> lua_files_;
  std::vector<std::unique_ptr<ProbeTarget>> targets_;
  std::map<std::string, const ProbeTarget*, std::less<>> by_name_;
};

// A target for each config: its definition files and CA file read (each
// path once; the main router's client for its own CA file or none), its
// collector configured over the program's connection pool, its
// descriptors checked by its registry. Lines of a target's collector start
// with "target NAME: ". The error is one line naming the target.
util::Expected<std::shared_ptr<ProbeTargets>> BuildTargets(std::vector<TargetConfig> configs, const Program& program);

// ReadTargetsFile, then BuildTargets; errors as ReadTargetsFile gives them.
util::Expected<std::shared_ptr<ProbeTargets>> LoadTargets(const std::string& path, const EnvLookup& env,
                                                          const Program& program);

}  // namespace exporter
