// Allocator settings for the long-running process.
#pragma once

#include <chrono>
#include <thread>

namespace exporter {

// Blocks of 128 KiB and more (answer bodies, documents, exposition
// buffers) are mapped and unmapped one by one, so their memory goes back to
// the system as soon as they are freed. Left to itself glibc raises that
// threshold whenever such a block is freed (up to 32 MiB, its trim
// threshold to twice as much), and from then on large blocks come from the
// heaps, which keep them: after a router once answered with a 4 MiB
// document the resident set stayed 3 MiB higher for good.
void ReturnLargeBlocksToSystem();

// At most kHeaps heaps (glibc's arenas) for all threads, instead of up to
// eight per CPU. Every connection thread that once made a large answer
// keeps that answer's freed blocks in its heap: with a heap for each of 64
// connection threads the resident set after 64 concurrent scrapes of 2,000
// samples was 46.4 MiB, with 4 heaps 19.8 MiB. Threads then share heaps, which
// costs time only when many allocate at once: 64 connections of 200-sample
// scrapes used about 15 % more CPU per answer.
inline constexpr int kHeaps = 4;
void BoundHeaps();

// A background thread that hands the free pages of every heap back to the
// system every interval (malloc_trim), from construction until it is
// destroyed. Each connection thread takes its blocks from one of the
// heaps (BoundHeaps); freed blocks stay in the heap that gave them, and a
// heap shrinks only from its top, so pages freed inside the heaps stay
// resident: with a dozen heaps the resident set crept up by 25 to 30 KiB a
// minute while the blocks in use did not. The process has one (main's).
class FreePageReturner {
 public:
  explicit FreePageReturner(std::chrono::seconds interval);
  FreePageReturner(const FreePageReturner&) = delete;
  FreePageReturner& operator=(const FreePageReturner&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace exporter
