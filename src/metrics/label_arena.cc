/*
 * Packs a sample's label values into one arena record, laid out the way PackedLabels reads it.
 */
#include "metrics/label_arena.h"

namespace metrics {

PackedLabels LabelArena::Copy(std::span<const std::string_view> values) {
  if (values.empty()) return {};
  // For "ab", "" and "c" the head is 16 bytes, holding 3, 2, 2, 3, and the text "abc" follows.
  const std::size_t head = (1 + values.size()) * sizeof(std::uint32_t);
  std::size_t bytes = head;
  for (std::string_view v : values) bytes += v.size();
  char* record = bytes_.Allocate(bytes);  // read with memcpy: no alignment needed
  const auto put = [&record](std::size_t i, std::size_t word) {
    const auto w = static_cast<std::uint32_t>(word);
    std::memcpy(record + i * sizeof w, &w, sizeof w);
  };
  put(0, values.size());
  char* text = record + head;
  std::size_t end = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // An empty view may have a null pointer, which memcpy must not be given.
    if (!values[i].empty()) std::memcpy(text + end, values[i].data(), values[i].size());
    end += values[i].size();
    put(i + 1, end);
  }
  return PackedLabels(record);
}

}  // namespace metrics
