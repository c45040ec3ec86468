#include "util/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Room once handed out keeps what was written into it while the arena hands
// out more, in sizes from nothing to beyond the largest block, aligned as
// asked.
TEST(Arena, RoomKeepsItsBytesAndAlignment) {
  for (const std::size_t first : {std::size_t{0}, std::size_t{100}, std::size_t{1} << 20}) {
    util::Arena arena(first);
    std::vector<std::pair<char*, std::string>> written;
    std::size_t total = 0;
    for (std::size_t i = 0; i < 3000; ++i) {
      const std::size_t size = i % 500 == 499 ? util::Arena::kMaxBlock + i : i % 41;
      const std::size_t align = std::size_t{1} << (i % 4);
      char* p = arena.Allocate(size, align);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << i;
      std::string pattern(size, static_cast<char>('a' + i % 26));
      if (size > 0) std::memcpy(p, pattern.data(), size);
      written.emplace_back(p, std::move(pattern));
      total += size;
    }
    EXPECT_EQ(arena.used(), total);
    for (const auto& [p, pattern] : written) ASSERT_EQ(std::string(p, pattern.size()), pattern);
  }
}

}  // namespace
