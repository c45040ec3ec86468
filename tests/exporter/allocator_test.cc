#include "exporter/allocator.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <memory>

namespace exporter {
namespace {

// A block is mapped on its own when mallinfo2 counts it among the mapped
// bytes while it lives.
bool Mapped(std::size_t size) {
  const std::size_t before = mallinfo2().hblkhd;
  auto block = std::make_unique<char[]>(size);
  block[size - 1] = 1;
  // The block must escape, or the compiler may leave out the new and the
  // delete altogether (it does at -O2), and nothing is ever mapped.
  asm volatile("" : : "r"(block.get()) : "memory");
  const bool mapped = mallinfo2().hblkhd >= before + size;
  return mapped;
}

TEST(Allocator, LargeBlocksStayMappedAfterALargerOneWasFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
#endif
  ReturnLargeBlocksToSystem();
  ASSERT_TRUE(Mapped(8u << 20));
  // Without the setting glibc would now take blocks below 8 MiB from a heap.
  EXPECT_TRUE(Mapped(1u << 20));
  EXPECT_TRUE(Mapped(256u << 10));
  EXPECT_FALSE(Mapped(16u << 10));
}

}  // namespace
}  // namespace exporter
