#include "exporter/serve.h"

#include <ctime>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "exporter/allocator.h"
#include "exporter/exit_status.h"
#include "exporter/probe_handler.h"
#include "exporter/memory_response_writer.h"
#include "metrics/handler.h"
#include "metrics/registry.h"
#include "net/http_server.h"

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
std::shared_ptr<metrics::MetricsHandler> CreateHandler(const Program& program, metrics::Registry& registry) {
  auto handler = metrics::MetricsHandler::Create(registry);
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

std::variant<std::unique_ptr<net::HttpServer>, int> StartServing(Program& program, metrics::Registry& registry) {
  // The loader retries until the router answers; scrapes before then carry
  // no router metrics. The collector outlives the process's end.
  std::thread([collector = program.collector] { collector->LoadServices(); }).detach();
  if (program.targets) StartLoading(*program.targets);

  const SelfMetrics& k = program.counters;
  std::vector<std::shared_ptr<metrics::Collector>> collectors = {program.collector, k.collectErrors,
                                                                 k.collectUpnpResultsCached, k.collectUpnpResultsLoaded};
  if (program.luaSession) {
    collectors.insert(collectors.end(), {k.luaCollectErrors, k.collectLuaResultsCached, k.collectLuaResultsLoaded});
  }
  collectors.push_back(k.buildInfo);
  if (!RegisterAll(program, registry, collectors)) return kExitConfiguration;
  std::shared_ptr<metrics::MetricsHandler> handler = CreateHandler(program, registry);
  if (!handler) return kExitConfiguration;

  const std::string& address = program.options.flagAddr;
  const char* scheme = program.server.tls ? "https" : "http";
  program.console.Line("metrics available at " + std::string(scheme) + "://" + address + "/metrics");
  std::vector<net::Route> routes = {{"/metrics", handler}};
  if (program.targets) routes.push_back({"/probe", std::make_shared<ProbeHandler>(program.targets)});
  auto server = net::HttpServer::Start(address, std::move(routes), std::move(program.server));
  if (!server) {
    program.console.Error(LocalTimestamp() + " " + server.error().message + "\n");
    return kExitServerFailed;
  }
  return std::move(*server);
}

int Serve(Program& program) {
  auto started = StartServing(program, metrics::DefaultRegistry());
  if (const int* status = std::get_if<int>(&started)) return *status;
  StartReturningFreePages(std::chrono::seconds(10));
  util::Error failure = std::get<std::unique_ptr<net::HttpServer>>(started)->Wait();
  program.console.Error(LocalTimestamp() + " " + failure.message + "\n");
  return kExitServerFailed;
}

int CollectOnce(Program& program) { return CollectOnce(program, metrics::DefaultRegistry()); }

int CollectOnce(Program& program, metrics::Registry& registry) {
  // One attempt: a router that cannot be read ends the run, as the service
  // dump does, instead of retrying for ever.
  if (util::Status loaded = program.collector->LoadServicesOnce(); !loaded) {
    program.console.Error("error loading services: " + loaded.error().message + "\n");
    return 2;
  }

  const SelfMetrics& k = program.counters;
  std::vector<std::shared_ptr<metrics::Collector>> collectors = {program.collector, k.collectErrors};
  if (program.luaSession) collectors.push_back(k.luaCollectErrors);
  if (!RegisterAll(program, registry, collectors)) return kExitConfiguration;

  program.console.Line("collecting metrics via http");
  std::shared_ptr<metrics::MetricsHandler> handler = CreateHandler(program, registry);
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
