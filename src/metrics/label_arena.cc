/*
 * Measures the values, then packs them into one arena allocation; an empty list takes none.
 */
#include "metrics/label_arena.h"

namespace metrics {

PackedLabels LabelArena::Copy(std::span<const std::string_view> values) {
  if (values.empty()) return {};
  return PackedLabels::Write(bytes_.Allocate(PackedLabels::Bytes(values)), values);
}

}  // namespace metrics
