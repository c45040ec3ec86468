// Room for the label values of gathered samples: copies packed one after
// another in an arena (util/arena.h), so what refers to them stays valid as
// long as the arena, and all of it is freed at once. A gathering of a few
// thousand samples costs a handful of blocks rather than a vector and
// strings per sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "util/arena.h"

namespace metrics {

// The label values of one sample, as the arena keeps them: their count,
// where each ends, then their bytes.
class PackedLabels {
 public:
  PackedLabels() = default;

  std::uint32_t size() const { return record_ == nullptr ? 0 : Word(0); }
  // Value i, below size().
  std::string_view operator[](std::uint32_t i) const {
    const std::uint32_t n = Word(0);
    const std::uint32_t begin = i == 0 ? 0 : Word(i);
    const char* text = record_ + (1 + std::size_t{n}) * sizeof(std::uint32_t);
    return {text + begin, Word(i + 1) - begin};
  }

 private:
  friend class LabelArena;
  explicit PackedLabels(const char* record) : record_(record) {}
  std::uint32_t Word(std::uint32_t i) const {
    std::uint32_t w;
    std::memcpy(&w, record_ + std::size_t{i} * sizeof w, sizeof w);
    return w;
  }

  const char* record_ = nullptr;  // null when there are none
};

class LabelArena {
 public:
  // The first block holds about first_block bytes.
  explicit LabelArena(std::size_t first_block = 0) : bytes_(first_block) {}

  // A copy of the values.
  PackedLabels Copy(std::span<const std::string_view> values);

  // Bytes taken by copies so far.
  std::size_t used() const { return bytes_.used(); }

 private:
  util::Arena bytes_;
};

}  // namespace metrics
