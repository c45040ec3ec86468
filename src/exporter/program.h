// Everything start-up builds, owned by main (or a test) for the life of
// the run. Once serving begins only the main thread reads it, and a
// reload (reload.h) replaces the configuration part (account, client,
// definitions, routers) there; what requests reach goes through Serving.
// The collector, the registry and the shutdown guard themselves.
#pragma once

#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "exporter/console.h"
#include "exporter/definitions.h"
#include "exporter/options.h"
#include "exporter/refresh_pool.h"
#include "exporter/self_metrics.h"
#include "exporter/shutdown.h"
#include "exporter/zavrik_collector.h"
#include "metrics/registry.h"
#include "net/connection_pool.h"
#include "net/credentials.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "zavrik_lua/records.h"
#include "zavrik_upnp/model_cache.h"

namespace exporter {

class ProbeTargets;

struct Program {
  explicit Program(const Console& out) : console(out) {}
  Program(const Program&) = delete;  // it owns the run's threads and signals
  Program& operator=(const Program&) = delete;

  const Console& console;
  // How the run was started, kept for a reload to read the files again
  // with; the options are never parsed anew.
  std::vector<std::string> args;
  EnvLookup env;
  // Set once serve mode stops: ends the process should the rest of the end
  // take longer than its grace. Declared early, so that it is destroyed
  // (stopped) after everything it covers.
  std::jthread stopDeadline;
  Options options;  // the password moves from here into credentials
  SelfMetrics counters;
  // Every router's background refreshes: a strand each on one pool of a
  // few threads, not a thread per router.
  std::shared_ptr<RefreshPool> refreshPool = std::make_shared<RefreshPool>(console);

  // The connections of every router of the process, under one bound on
  // idle ones; each router's client keeps its connections here.
  std::shared_ptr<net::ConnectionPool> routerConnections = std::make_shared<net::ConnectionPool>();
  // The main router's HTTP client (-gateway-ca-file), also the default of
  // the targets file's routers.
  net::HttpClient routerClient{{}, routerConnections};
  // The main router's account: -username with the password of -password or
  // -password-file, held here alone; the router's clients share it.
  std::shared_ptr<const net::Credentials> credentials = std::make_shared<const net::Credentials>();

  // Prepared TR-064 definitions, file order; shared with the routers of the
  // targets file that name the same file.
  std::shared_ptr<const std::vector<PreparedMetric>> metrics = std::make_shared<const std::vector<PreparedMetric>>();
  // Prepared Lua definitions; null when Lua is disabled.
  std::shared_ptr<const std::vector<PreparedLuaMetric>> luaMetrics;
  std::shared_ptr<const std::vector<zavrik_lua::LabelRename>> labelRenames;  // null when Lua is disabled
  std::shared_ptr<zavrik_lua::LuaSession> luaSession;                        // null when Lua is disabled
  // The clock of every router's caches and the pause between two failed
  // description loads; tests put in their own before start-up.
  SecondsClock clock = WallClockSeconds;
  std::chrono::milliseconds loadRetryInterval = std::chrono::seconds(60);
  // One copy of each distinct TR-064 model, shared by the routers that
  // serve it.
  std::shared_ptr<zavrik_upnp::ModelCache> models = std::make_shared<zavrik_upnp::ModelCache>();
  std::shared_ptr<ZavrikCollector> collector;  // the main router's, once start-up has built it
  // The routers of the targets file, served at /probe; null without one.
  std::shared_ptr<ProbeTargets> targets;
  // TLS and basic authentication of serve mode; the server takes them at
  // its start.
  net::HttpServerOptions server;
  // What the modes register in; main adds the process metrics.
  metrics::Registry registry;
  // Asks serve mode to stop (main makes the signals reach it).
  Shutdown shutdown;
};

}  // namespace exporter
