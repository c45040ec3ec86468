// The standard process metrics of the Prometheus client conventions, read
// afresh on every collection but the start time, which never changes:
// process_cpu_seconds_total, process_open_fds, process_max_fds,
// process_virtual_memory_bytes, process_virtual_memory_max_bytes,
// process_resident_memory_bytes and process_start_time_seconds; the figures
// of /proc/self/stat, which the reference clients read, taken from cheaper
// sources. A metric whose source cannot be read is left out of that
// collection.
#pragma once

#include <memory>

#include "metrics/collector.h"
#include "metrics/open_fds.h"

namespace metrics {

struct ProcessCollectorOptions {
  // What process_open_fds reports (open_fds.h); -1 leaves it out. Tests
  // hand in one way of counting to cover it.
  int (*count_open_fds)() = CountOpenFds;
};

std::shared_ptr<Collector> NewProcessCollector(ProcessCollectorOptions options = {});

}  // namespace metrics
