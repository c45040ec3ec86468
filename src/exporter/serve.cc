#include "exporter/serve.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "exporter/debug_view.h"
#include "exporter/exit_status.h"
#include "exporter/memory_response_writer.h"
#include "exporter/probe_handler.h"
#include "exporter/probe_targets.h"
#include "exporter/reload.h"
#include "exporter/resident_pages.h"
#include "exporter/router.h"
#include "exporter/shutdown.h"
#include "serving/handler.h"
#include "metrics/registry.h"
#include "net/http_server.h"
#include "util/sleep.h"
#include "util/thread_start.h"

namespace exporter {
namespace {

// Registers collectors in order; false (after the registry's message on
// standard error) at the first rejection.
bool RegisterAll(const Program& program, metrics::Registry& registry,
                 const std::vector<std::shared_ptr<metrics::Collector>>& collectors) {
  for (const auto& c : collectors) {
    if (auto st = registry.Register(c); !st) {
      program.console.Error(st.error().message + "\n");
      return false;
    }
  }
  return true;
}

// The handler for registry, which registers the handler's own metrics
// there; null after the registry's message when it rejects them.
std::shared_ptr<serving::MetricsHandler> CreateHandler(const Program& program, metrics::Registry& registry) {
  auto handler = serving::MetricsHandler::Create(registry);
  if (!handler) {
    program.console.Error(handler.error().message + "\n");
    return nullptr;
  }
  return *handler;
}

// "YYYY/MM/DD HH:MM:SS" in local time, the prefix of the fatal server line.
std::string LocalTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm));
}

}  // namespace

std::variant<Serving, int> StartServing(Program& program) {
  metrics::Registry& registry = program.registry;
  Serving serving;
  // The registry keeps its collectors: a reload replaces the main router
  // behind this one.
  serving.router = std::make_shared<metrics::SwappableCollector>(program.collector);
  serving.reloads = std::make_shared<ReloadStatus>();
  std::vector<std::shared_ptr<metrics::Collector>> collectors = RouterCollectors(program.collector);
  collectors.front() = serving.router;
  collectors.insert(collectors.end(), {program.counters.buildInfo, serving.reloads});
  if (!RegisterAll(program, registry, collectors)) return kExitConfiguration;
  std::shared_ptr<serving::MetricsHandler> handler = CreateHandler(program, registry);
  if (!handler) return kExitConfiguration;

  const std::string& address = program.options.flagAddr;
  const char* scheme = program.server.tls ? "https" : "http";
  program.console.Line("metrics available at " + std::string(scheme) + "://" + address + "/metrics");
  std::vector<net::Route> routes = {{"/metrics", std::make_shared<WithDebugView>(handler, registry, "/metrics")}};
  if (program.targets) {
    serving.probe = std::make_shared<ProbeHandler>(program.targets);
    routes.push_back({"/probe", serving.probe});
  }
  serving.tls = TlsFingerprint(program.server.tls);
  auto server = net::HttpServer::Start(address, std::move(routes), std::move(program.server));
  if (!server) {
    program.console.Error(LocalTimestamp() + " " + server.error().message + "\n");
    return kExitServerFailed;
  }
  serving.server = std::move(*server);
  std::vector<std::shared_ptr<ZavrikCollector>> routers = {program.collector};
  if (program.targets) {
    for (const auto& t : program.targets->all()) routers.push_back(t->collector);
  }
  serving.loader = std::make_unique<RouterLoader>(routers, program.console, program.refreshPool);
  return serving;
}

int Serve(Program& program) {
  auto started = StartServing(program);
  if (const int* status = std::get_if<int>(&started)) return *status;
  Serving serving = std::move(std::get<Serving>(started));
  // Start-up is over: the pages only it used go (resident_pages.h).
  if (auto released = ReleaseCleanFilePages(); !released) {
    program.console.Line("cannot give back the pages of start-up: " + released.error().message,
                         Console::Level::kWarning);
  }
  program.shutdown.Arm();
  while (program.shutdown.Wait() == SIGHUP) (void)Reload(program, serving);
  // An answer, a description load or a background refresh still waiting
  // on a router may take its whole time limit: past the grace the process
  // ends without it. The program holds the deadline until it is gone;
  // without a thread for it the end just takes as long as it takes.
  util::Expected<std::jthread> deadline = util::StartThread([](std::stop_token stop) {
    if (!util::SleepUnlessStopped(stop, kStopGrace)) {
      std::fflush(nullptr);
      std::_Exit(kExitSuccess);
    }
  });
  if (deadline) {
    program.stopDeadline = std::move(*deadline);
  } else {
    program.console.Line("cannot start a thread for the end's deadline: " + deadline.error().message,
                         Console::Level::kWarning);
  }
  (void)serving.server->Drain(kStopGrace);
  serving.loader.reset();
  serving.server.reset();
  return kExitSuccess;
}

int CollectOnce(Program& program) {
  metrics::Registry& registry = program.registry;
  // One attempt: a router that cannot be read ends the run, as the service
  // dump does, instead of retrying for ever.
  if (util::Status loaded = program.collector->LoadServicesOnce(); !loaded) {
    program.console.Error("error loading services: " + loaded.error().message + "\n");
    return kExitConfiguration;
  }

  const SelfMetrics& k = program.counters;
  std::vector<std::shared_ptr<metrics::Collector>> collectors = {program.collector, k.collectErrors};
  if (program.luaSession) collectors.push_back(k.luaCollectErrors);
  if (!RegisterAll(program, registry, collectors)) return kExitConfiguration;

  program.console.Line("collecting metrics via http");
  std::shared_ptr<serving::MetricsHandler> handler = CreateHandler(program, registry);
  if (!handler) return kExitConfiguration;
  MemoryResponseWriter writer;
  handler->Serve(net::ServerRequest{}, writer);
  // The body ends with its own line end, so an empty line follows it.
  program.console.Line(writer.String());
  // A gathering that reports an inconsistency answers 500: a script trying
  // its definitions must learn of it.
  return writer.statusCode >= 400 ? kExitConfiguration : kExitSuccess;
}

}  // namespace exporter
