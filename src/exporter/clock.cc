#include "exporter/clock.h"

#include <chrono>

namespace exporter {

std::int64_t WallClockSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace exporter
