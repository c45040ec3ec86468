#include "exporter/allocator.h"

#include <malloc.h>

#include <thread>

namespace exporter {

void ReturnLargeBlocksToSystem() {
  // Setting the threshold at all turns its adjustment off.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void StartReturningFreePages(std::chrono::seconds interval) {
  std::thread([interval] {
    for (;;) {
      std::this_thread::sleep_for(interval);
      malloc_trim(0);
    }
  }).detach();
}

}  // namespace exporter
