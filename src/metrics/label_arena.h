// Room for the label values of gathered samples: copies packed one after
// another in an arena (util/arena.h), so what refers to them stays valid as
// long as the arena, and all of it is freed at once. A gathering of a few
// thousand samples costs a handful of blocks rather than a vector and
// strings per sample.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "util/arena.h"
#include "util/packed_strings.h"

namespace metrics {

// The label values of one sample, as the arena keeps them.
using PackedLabels = util::PackedStrings;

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
