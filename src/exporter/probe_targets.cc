/*
 * Builds the set of routers that probes are answered from, and carries running collectors over
 * when the set is reloaded. LoadTargets reads the targets file and gives its configs to
 * BuildTargets, which resolves each target's HTTP client and definitions, creates its collector
 * and registers it. KeepRouters then swaps collectors of unchanged routers into the new set, which
 * must happen before that set is served. Definitions are shared through pointers to const data, so
 * targets naming the same path use one copy.
 */
#include "exporter/probe_targets.h"

#include <algorithm>
#include <map>
#include <utility>

#include "exporter/option_files.h"
#include "exporter/router.h"
#include "net/url.h"
#include "util/quote.h"

namespace exporter {

// The pointer refers to an object owned by targets_ and is valid only as long as this set lives.
const ProbeTarget* ProbeTargets::Find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

namespace {

// A registry of collector and its counters, and the handler answering from
// it; the error of the registry when it refuses them.
util::Status RegisterTarget(ProbeTarget& target, std::shared_ptr<ZavrikCollector> collector) {
  // Built in a local first, so a refused collector leaves the target with the collector, registry
  // and handler it had. KeepRouters depends on this when it falls back to the new collector.
  auto registry = std::make_unique<metrics::Registry>();
  for (const auto& c : RouterCollectors(collector)) {
    if (auto st = registry->Register(c); !st) return st;
  }
  target.collector = std::move(collector);
  target.registry = std::move(registry);
  // The handler refers to the registry by reference, so the registry must already be in the target
  // that keeps it.
  target.handler = serving::MetricsHandler::CreateUncounted(*target.registry);
  return {};
}

}  // namespace

std::vector<std::shared_ptr<ZavrikCollector>> ProbeTargets::KeepRouters(const ProbeTargets& previous) {
  std::vector<std::shared_ptr<ZavrikCollector>> fresh;
  for (const auto& target : targets_) {
    const ProbeTarget* old = previous.Find(target->name);
    // An equal name is not enough: if the entry now describes another router, the target keeps its
    // new collector and starts without the old state.
    if (old != nullptr && old->collector->SameRouter(*target->collector)) {
      old->collector->SetDefinitions(*target->collector->Definitions());
      // The new collector's registry accepted these definitions already.
      if (RegisterTarget(*target, old->collector)) continue;
    }
    // Reached for a new name, a changed router or a refused registration. The target still has the
    // registry and handler that BuildTargets gave it.
    fresh.push_back(target->collector);
  }
  return fresh;
}

// The first failing target ends the build, and the targets finished before it are dropped with the
// set, so a caller gets all of them or an error.
util::Expected<std::shared_ptr<ProbeTargets>> BuildTargets(std::vector<TargetConfig> configs, const Program& program) {
  auto all = std::make_shared<ProbeTargets>();
  const Options& o = program.options;
  // The HTTP client of each CA file, shared by the targets naming it; all
  // over the program's one connection pool.
  std::map<std::string, net::HttpClient, std::less<>> clients;
  for (TargetConfig& config : configs) {
    const auto failed = [&](const std::string& what) {
      return util::Fail("target " + util::Quote(config.name) + ": " + what);
    };
    for (const auto& [key, url] : {std::pair{"gatewayUrl", &config.gatewayUrl}, {"gatewayLuaUrl", &config.gatewayLuaUrl}}) {
      // Only a warning: the target is still built. The line names the key and not the URL, which
      // keeps the user information out of the output.
      if (!net::HasUserInfo(*url)) continue;
      program.console.Line("target " + util::Quote(config.name) + ": " + key +
                           ": the user information in the URL is ignored; give the user with \"username\" and "
                               "the password with \"passwordFile\" (or \"passwordEnv\")",
                           Console::Level::kWarning);
    }
    const net::HttpClient* client = &program.routerClient;
    // A target without a CA file, or with the main router's, uses the program's client. Any other
    // path is read once, and later targets with that path find its client in the map.
    if (!config.caFile.empty() && config.caFile != o.flagGatewayCAFile) {
      auto known = clients.find(config.caFile);
      if (known == clients.end()) {
        util::Expected<net::HttpClientOptions> options = ReadGatewayCaFile(config.caFile);
        if (!options) return failed(options.error().message);
        known = clients.emplace(config.caFile, net::HttpClient(std::move(*options), program.routerConnections)).first;
      }
      // Map elements keep their address when others are added, so this pointer stays valid.
      client = &known->second;
    }
    // The password moves here, its one place for this router.
    RouterSettings settings{config.gatewayUrl, config.gateway, config.gatewayLuaUrl,
                            std::make_shared<const net::Credentials>(
                                net::Credentials{std::move(config.username), std::exchange(config.password, {})}),
                            *client};
    settings.descriptions = config.descriptions;
    settings.concurrency = config.concurrency;

    // The main router's definitions are shared only if there are some; with an empty list the file
    // is read here, and a read error is reported for the target. If two targets name "a.json" and
    // the main router does not, the first reads it and the second finds it in metric_files_.
    if (config.metricsFile == o.flagMetricsFile && !program.metrics->empty()) {
      settings.metrics = program.metrics;
    } else if (auto it = all->metric_files_.find(config.metricsFile); it != all->metric_files_.end()) {
      settings.metrics = it->second;
    } else {
      util::Expected<std::vector<Metric>> read = ReadMetrics(config.metricsFile);
      if (!read) return failed(read.error().message);
      settings.metrics = all->metric_files_
                             .emplace(config.metricsFile,
                                      std::make_shared<const std::vector<PreparedMetric>>(Prepare(std::move(*read))))
                             .first->second;
    }

    // With nolua set, the Lua file is not even opened, so a missing one is no error.
    if (!config.nolua) {
      // The path alone does not decide: without a Lua session in the program, the file is read for
      // the targets.
      if (config.luaMetricsFile == o.flagLuaMetricsFile && program.luaSession) {
        settings.luaMetrics = program.luaMetrics;
        settings.labelRenames = program.labelRenames;
      } else {
        auto it = all->lua_files_.find(config.luaMetricsFile);
        if (it == all->lua_files_.end()) {
          util::Expected<LuaDefinitions> read = ReadLuaMetrics(config.luaMetricsFile);
          if (!read) return failed(read.error().message);
          ProbeTargets::LuaFile file{std::make_shared<const std::vector<PreparedLuaMetric>>(std::move(read->luaMetrics)),
                                     std::make_shared<const std::vector<zavrik_lua::LabelRename>>(
                                         std::move(read->labelRenames))};
          it = all->lua_files_.emplace(config.luaMetricsFile, std::move(file)).first;
        }
        // Metrics and renames come from the same file and are handed over together.
        settings.luaMetrics = it->second.metrics;
        settings.labelRenames = it->second.renames;
      }
    }

    auto target = std::make_unique<ProbeTarget>();
    // Copied, not moved: the console prefix and the error text below still need config.name.
    target->name = config.name;
    // The counters /metrics serves for the main router, this router's own.
    auto collector = std::make_shared<ZavrikCollector>(
        settings, CollectorDeps{program.console.WithPrefix("target " + config.name + ": "), SelfMetrics(),
                                program.clock, program.loadRetryInterval, program.refreshPool, program.models});
    if (util::Status st = RegisterTarget(*target, std::move(collector)); !st) return failed(st.error().message);
    // Must come before the move, which leaves target null. Should a name occur twice, emplace
    // keeps the first, and Find would not reach the second.
    all->by_name_.emplace(target->name, target.get());
    all->targets_.push_back(std::move(target));
  }
  return all;
}

util::Expected<std::shared_ptr<ProbeTargets>> LoadTargets(const std::string& path, const EnvLookup& env,
                                                          const Program& program) {
  util::Expected<std::vector<TargetConfig>> configs =
      ReadTargetsFile(path, env,
                      {program.options.flagMetricsFile, program.options.flagLuaMetricsFile,
                       {program.options.flagIgdDescription, program.options.flagTr64Description},
                       GatewayConcurrency(program.options)});
  // Passed on unchanged, while an error from BuildTargets gets the file's path put in front, since
  // it names only the target.
  if (!configs) return std::unexpected(std::move(configs.error()));
  util::Expected<std::shared_ptr<ProbeTargets>> targets = BuildTargets(std::move(*configs), program);
  if (!targets) return util::Fail("error in targets file " + path + ": " + targets.error().message);
  return targets;
}

}  // namespace exporter
