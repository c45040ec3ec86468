#include "metrics/label_arena.h"

#include <algorithm>

namespace metrics {

char* LabelArena::Room(std::size_t bytes) {
  // Records start at multiples of four, as their words do.
  bytes = (bytes + 3) & ~std::size_t{3};
  if (bytes > left_) {
    const std::size_t size = std::max({bytes, next_block_, std::size_t{4096}});
    // Blocks grow so that a large gathering takes few of them.
    next_block_ = 2 * size;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    free_ = blocks_.back().get();
    left_ = size;
  }
  char* p = free_;
  free_ += bytes;
  left_ -= bytes;
  used_ += bytes;
  return p;
}

PackedLabels LabelArena::Copy(std::span<const std::string_view> values) {
  if (values.empty()) return {};
  const std::size_t head = (1 + values.size()) * sizeof(std::uint32_t);
  std::size_t bytes = head;
  for (std::string_view v : values) bytes += v.size();
  char* record = Room(bytes);
  const auto put = [&record](std::size_t i, std::size_t word) {
    const auto w = static_cast<std::uint32_t>(word);
    std::memcpy(record + i * sizeof w, &w, sizeof w);
  };
  put(0, values.size());
  char* text = record + head;
  std::size_t end = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i].empty()) std::memcpy(text + end, values[i].data(), values[i].size());
    end += values[i].size();
    put(i + 1, end);
  }
  return PackedLabels(record);
}

}  // namespace metrics
