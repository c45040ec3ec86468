// The two ends of a full start-up: registering the collector and the
// counters, then serving "/metrics" or answering one in-memory scrape.
#pragma once

#include <memory>
#include <variant>

#include "exporter/program.h"
#include "metrics/registry.h"
#include "net/http_server.h"

namespace exporter {

// Serve mode: loads the descriptions in the background, registers, prints
// the listen message and serves (with the TLS and basic authentication of
// program.server) until the server fails (status 1).
int Serve(Program& program);

// Serve mode up to the running server, against registry: the background
// loaders started, the collectors and the handler registered, the listen
// message printed and the address listened on. Else the exit status, its
// message written: 2 when the registry refuses, 1 when the address cannot
// be listened on. The server stops when it is destroyed (tests).
std::variant<std::unique_ptr<net::HttpServer>, int> StartServing(Program& program, metrics::Registry& registry);

// One-shot collection: loads the descriptions, registers, prints one
// scrape's exposition text (status 0). Descriptions that cannot be loaded
// end it at once ("error loading services: ..." on standard error, status
// 2): there is no retry.
int CollectOnce(Program& program);
// The same against registry instead of the process-wide one, which takes
// each registration only once per process (tests).
int CollectOnce(Program& program, metrics::Registry& registry);

}  // namespace exporter
