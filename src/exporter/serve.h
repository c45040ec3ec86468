// The two ends of a full start-up: registering the collector and the
// counters, then serving "/metrics" or answering one in-memory scrape.
#pragma once

#include "exporter/program.h"
#include "metrics/registry.h"

namespace exporter {

// Serve mode: loads the descriptions in the background, registers, prints
// the listen message and serves until the server fails (status 1).
int Serve(Program& program);

// One-shot collection: loads the descriptions, registers, prints one
// scrape's exposition text (status 0).
int CollectOnce(Program& program);
// The same against registry instead of the process-wide one, which takes
// each registration only once per process (tests).
int CollectOnce(Program& program, metrics::Registry& registry);

}  // namespace exporter
