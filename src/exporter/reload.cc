/*
 * Builds a second Program from the files, checks it in full beside the running one, and then moves
 * its parts over. The first half of Reload writes nothing to the running configuration, so a
 * failure there just drops the second Program and marks the reload failed. The second half settles
 * which collectors carry on, points the serving routes at the result, and last hands ownership to
 * the running Program. RegistryAccepts and TlsFingerprint serve the checking half.
 */
#include "exporter/reload.h"

#include <string.h>

#include <memory>
#include <utility>
#include <vector>

#include "exporter/credential_names.h"
#include "exporter/probe_handler.h"
#include "exporter/probe_targets.h"
#include "exporter/router.h"
#include "exporter/startup.h"
#include "metrics/process_collector.h"
#include "metrics/registry.h"
#include "serving/handler.h"
#include "util/hash.h"

namespace exporter {
namespace {

// The registry serve mode started with accepted the old main router: the
// new one must pass the same checks, with everything that registry holds
// beside it, before it may stand in for the old one.
bool RegistryAccepts(const Program& next, const Serving& serving) {
  // A throwaway registry: registering here tries the collectors together without touching the one
  // that is serving.
  metrics::Registry scratch;
  std::vector<std::shared_ptr<metrics::Collector>> collectors = RouterCollectors(next.collector);
  collectors.insert(collectors.end(), {next.counters.buildInfo, serving.reloads, metrics::NewProcessCollector()});
  for (const auto& c : collectors) {
    if (auto st = scratch.Register(c); !st) {
      // As start-up writes it, with the file: only the TR-064 definitions
      // announce descriptors.
      next.console.Error(st.error().message + " (in " + next.options.flagMetricsFile + ")\n");
      return false;
    }
  }
  // The handler is dropped at once; creating it is one more check that the registered set can be
  // served.
  if (auto handler = serving::MetricsHandler::Create(scratch); !handler) {
    next.console.Error(handler.error().message + "\n");
    return false;
  }
  return true;
}

}  // namespace

// The size in front marks where the PEM text ends, so its bytes cannot pass for the numbers that
// follow: a PEM of "abc" with values 1 and 2 gives "3:abc1:2". Turning TLS on or off also shows,
// as an empty string against 64 hex digits.
std::string TlsFingerprint(const std::optional<net::TlsServerConfig>& tls) {
  if (!tls) return "";
  std::string all = std::to_string(tls->client_ca_pem.size()) + ":" + tls->client_ca_pem;
  all += std::to_string(static_cast<int>(tls->client_auth)) + ":" + std::to_string(static_cast<int>(tls->min_version));
  return util::HexLower(util::HmacSha256("tls settings", all));
}

bool Reload(Program& program, Serving& serving) {
  auto next = std::make_unique<Program>(program.console);
  bool ok = ReadServeModeAgain(program, *next);
  if (ok && TlsFingerprint(next->server.tls) != serving.tls) {
    program.console.Error(NameCredentials("error reading web config file: " + program.options.flagWebConfigFile +
                                              ": tls_server_config: changed; a reload cannot apply it, restart "
                                              "the exporter to apply it",
                                          program.env) +
                          "\n");
    ok = false;
  }
  // Runs after a good read only, since it needs the collector that the read builds.
  ok = ok && RegistryAccepts(*next, serving);
  // The certificate and key as new connections will get them; start-up
  // checked the pair when it read them.
  std::shared_ptr<const net::TlsCredential> credential;
  if (ok && next->server.tls) {
    auto made = net::TlsCredential::Create(*next->server.tls);
    if (made) {
      credential = std::move(*made);
    } else {
      program.console.Error(NameCredentials("error reading web config file: " + program.options.flagWebConfigFile +
                                                ": tls_server_config.key_file: " + made.error().message,
                                            program.env) +
                            "\n");
      ok = false;
    }
  }
  // GnuTLS holds its own copy now.
  if (next->server.tls) ::explicit_bzero(next->server.tls->key_pem.data(), next->server.tls->key_pem.size());
  if (!ok) {
    serving.reloads->Failed();
    return false;
  }

  // Nothing fails from here on.
  std::vector<std::shared_ptr<ZavrikCollector>> fresh;
  // An unchanged router keeps its old collector. Putting that collector and its Lua session into
  // next lets the moves at the end treat both cases alike; without the session line, program would
  // end up with a session other than the one it had.
  if (program.collector->SameRouter(*next->collector)) {
    program.collector->SetDefinitions(*next->collector->Definitions());
    next->collector = program.collector;
    next->luaSession = program.luaSession;
  } else {
    fresh.push_back(next->collector);
  }
  // Collects in fresh the target collectors that the loader must take on; with no earlier targets,
  // that is all of them.
  if (next->targets) {
    if (program.targets) {
      std::vector<std::shared_ptr<ZavrikCollector>> more = next->targets->KeepRouters(*program.targets);
      fresh.insert(fresh.end(), more.begin(), more.end());
    } else {
      for (const auto& t : next->targets->all()) fresh.push_back(t->collector);
    }
  }

  // Routes switch before program lets go of the old objects below. A null targets pointer is
  // passed on too, which is how a removed targets file reaches the probe handler.
  serving.router->Set(next->collector);
  if (serving.probe) serving.probe->SetTargets(next->targets);
  serving.server->SetBasicAuth(next->server.basic_auth);
  if (credential) serving.server->SetTlsCredential(std::move(credential));
  serving.loader->Add(fresh);

  program.credentials = std::move(next->credentials);
  program.routerClient = std::move(next->routerClient);
  program.metrics = std::move(next->metrics);
  program.luaMetrics = std::move(next->luaMetrics);
  program.labelRenames = std::move(next->labelRenames);
  program.luaSession = std::move(next->luaSession);
  program.collector = std::move(next->collector);
  program.targets = std::move(next->targets);
  serving.reloads->Succeeded();
  program.console.Line("configuration reloaded");
  return true;
}

}  // namespace exporter
