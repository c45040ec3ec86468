// Room handed out from blocks that never move and are freed all at once,
// for the many small texts of one short-lived job (one scrape's label
// values or sample keys): a handful of allocations instead of one or two
// per text. Blocks stay below glibc's mapping threshold (128 KiB, see
// exporter/allocator.h) where they can, so that they are reused from the
// heap rather than mapped and faulted in afresh by every job.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace util {

class Arena {
 public:
  // The largest block, but for a single larger request.
  static constexpr std::size_t kMaxBlock = 64 * 1024;

  // The first block holds about first_block bytes (up to kMaxBlock).
  explicit Arena(std::size_t first_block = 0) : next_block_(first_block) {}
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;

  // bytes of room aligned to align (a power of two, at most that of
  // std::max_align_t), valid as long as the arena.
  char* Allocate(std::size_t bytes, std::size_t align = 1) {
    const std::size_t pad = (align - reinterpret_cast<std::size_t>(free_) % align) % align;
    if (bytes + pad > left_) return NewBlock(bytes);
    char* p = free_ + pad;
    free_ = p + bytes;
    left_ -= bytes + pad;
    used_ += bytes;
    return p;
  }

  // Bytes handed out so far.
  std::size_t used() const { return used_; }

 private:
  char* NewBlock(std::size_t bytes);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;  // the unused end of the last block
  std::size_t left_ = 0;
  std::size_t next_block_;
  std::size_t used_ = 0;
};

}  // namespace util
