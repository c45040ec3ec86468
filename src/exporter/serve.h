// The two ends of a full start-up: registering the collector and the
// counters in the program's registry, then serving "/metrics" or answering
// one in-memory scrape.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "exporter/probe_handler.h"
#include "exporter/program.h"
#include "exporter/reload_status.h"
#include "exporter/router_loader.h"
#include "metrics/swappable_collector.h"
#include "net/http_server.h"

namespace exporter {

// A running serve mode; destroying it stops the loaders and the server and
// waits for their threads. What a reload swaps is reached through it.
struct Serving {
  std::unique_ptr<net::HttpServer> server;
  std::unique_ptr<RouterLoader> loader;  // destroyed before the server
  // The main router as the program's registry holds it.
  std::shared_ptr<metrics::SwappableCollector> router;
  std::shared_ptr<ProbeHandler> probe;  // null without a targets file
  std::shared_ptr<ReloadStatus> reloads;
  std::string tls;  // TlsFingerprint of the TLS settings the server started with
};

// Serve mode up to the running server: the collectors and the handler
// registered, the listen message printed, the address listened on and the
// loaders of the routers' descriptions started. Else the exit status, its
// message written: kExitConfiguration when the registry refuses,
// kExitServerFailed when the address cannot be listened on.
std::variant<Serving, int> StartServing(Program& program);

// Serve mode: StartServing, then serving (with the TLS and basic
// authentication of program.server), reloading (reload.h) whenever
// program.shutdown asks for it, until it asks for the stop. Then it stops
// accepting, lets answers in flight finish for up to kStopGrace, and
// returns kExitSuccess.
int Serve(Program& program);

// One-shot collection: loads the descriptions, registers, prints one
// scrape's exposition text (kExitSuccess; kExitConfiguration when the
// descriptions do not load or the gathering fails).
int CollectOnce(Program& program);

}  // namespace exporter
