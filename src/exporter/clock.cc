#include "exporter/clock.h"

#include <ctime>

namespace exporter {

// time() reads the kernel's current second without a clock-source read;
// the TR-064 side asks at every cache lookup.
std::int64_t WallClockSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace exporter
