#include "exporter/allocator.h"

#include <malloc.h>

namespace exporter {

void ReturnLargeBlocksToSystem() {
  // Setting the threshold at all turns its adjustment off.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

FreePageReturner::FreePageReturner(std::chrono::seconds interval)
    : thread_([this, interval](std::stop_token stop) {
        std::unique_lock lock(mu_);
        // The jthread's stop (at destruction) ends the wait at once.
        while (!wake_.wait_for(lock, stop, interval, [&stop] { return stop.stop_requested(); })) malloc_trim(0);
      }) {}

}  // namespace exporter
