// The collectors' clock: whole seconds since 1970-01-01 UTC. Tests put in
// their own to step through cache lifetimes.
#pragma once

#include <cstdint>
#include <functional>

namespace exporter {

using SecondsClock = std::function<std::int64_t()>;

std::int64_t WallClockSeconds();

}  // namespace exporter
