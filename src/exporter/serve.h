// The two ends of a full start-up: registering the collector and the
// counters in the program's registry, then serving "/metrics" or answering
// one in-memory scrape.
#pragma once

#include <memory>
#include <variant>

#include "exporter/program.h"
#include "exporter/router_loader.h"
#include "net/http_server.h"

namespace exporter {

// A running serve mode; destroying it stops the loaders and the server and
// waits for their threads.
struct Serving {
  std::unique_ptr<net::HttpServer> server;
  std::unique_ptr<RouterLoader> loader;  // destroyed first
};

// Serve mode up to the running server: the collectors and the handler
// registered, the listen message printed, the address listened on and the
// loaders of the routers' descriptions started. Else the exit status, its
// message written: kExitConfiguration when the registry refuses,
// kExitServerFailed when the address cannot be listened on.
std::variant<Serving, int> StartServing(Program& program);

// Serve mode: StartServing, then serving (with the TLS and basic
// authentication of program.server) until program.shutdown asks for the
// stop. Then it stops accepting, lets answers in flight finish for up to
// kStopGrace, and returns kExitSuccess.
int Serve(Program& program);

// One-shot collection: loads the descriptions, registers, prints one
// scrape's exposition text (kExitSuccess; kExitConfiguration when the
// descriptions do not load or the gathering fails).
int CollectOnce(Program& program);

}  // namespace exporter
