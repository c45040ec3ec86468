// Allocator settings for the long-running process.
#pragma once

namespace exporter {

// Blocks of 128 KiB and more (answer bodies, documents, exposition
// buffers) are mapped and unmapped one by one, so their memory goes back to
// the system as soon as they are freed. Left to itself glibc raises that
// threshold whenever such a block is freed (up to 32 MiB, its trim
// threshold to twice as much), and from then on large blocks come from the
// heaps, which keep them: after a router once answered with a 4 MiB
// document the resident set stayed 3 MiB higher for good.
void ReturnLargeBlocksToSystem();

}  // namespace exporter
