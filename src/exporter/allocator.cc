#include "exporter/allocator.h"

#include <malloc.h>

namespace exporter {

void ReturnLargeBlocksToSystem() {
  // Setting the threshold at all turns its adjustment off.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace exporter
