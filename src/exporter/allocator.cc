#include "exporter/allocator.h"

#include <malloc.h>

#include "util/sleep.h"

namespace exporter {

void ReturnLargeBlocksToSystem() {
  // Setting the threshold at all turns its adjustment off.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void BoundHeaps() { mallopt(M_ARENA_MAX, kHeaps); }

FreePageReturner::FreePageReturner(std::chrono::seconds interval)
    : thread_([interval](std::stop_token stop) {
        // The jthread's stop (at destruction) ends the wait at once.
        while (!util::SleepUnlessStopped(stop, interval)) malloc_trim(0);
      }) {}

}  // namespace exporter
