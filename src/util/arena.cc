#include "util/arena.h"

#include <algorithm>

namespace util {

char* Arena::NewBlock(std::size_t bytes) {
  // Blocks start aligned for anything; they grow so that a large job takes
  // few of them.
  const std::size_t size = std::max(bytes, std::clamp(next_block_, std::size_t{4096}, kMaxBlock));
  next_block_ = 2 * size;
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  char* p = blocks_.back().get();
  free_ = p + bytes;
  left_ = size - bytes;
  used_ += bytes;
  return p;
}

}  // namespace util
