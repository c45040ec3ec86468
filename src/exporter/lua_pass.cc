// The Lua side of the collector; the pass arrives with the web-interface
// session client.
#include "exporter/zavrik_collector.h"

namespace exporter {

void ZavrikCollector::collectLua(metrics::SampleSink&, DupCache&) {}

}  // namespace exporter
