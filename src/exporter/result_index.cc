/*
 * Packs a result's name hashes and names into one block, with its values in an array of the same
 * order, so one position serves all three.
 */
#include "exporter/result_index.h"

#include <cstring>

namespace exporter {

IndexedResult::IndexedResult(zavrik_upnp::Result values) {
  const std::size_t n = values.size();
  std::vector<std::string_view> names;
  names.reserve(n);
  for (const auto& [name, value] : values) names.push_back(name);
  const std::size_t hash_bytes = n * sizeof(std::size_t);
  // With 3 values and 8-byte hashes, the names start at byte 24.
  index_ = std::make_unique_for_overwrite<char[]>(hash_bytes + util::PackedStrings::Bytes(names));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t hash = util::HashText(names[i]);
    std::memcpy(index_.get() + i * sizeof hash, &hash, sizeof hash);
  }
  names_ = util::PackedStrings::Write(index_.get() + hash_bytes, names);
  values_.reserve(n);
  for (auto& [name, value] : values) values_.push_back(std::move(value));
}

std::size_t IndexedResult::Position(std::string_view name, std::size_t hash) const {
  const std::size_t n = values_.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Equal hashes can belong to different names, so the text decides.
    if (HashAt(i) == hash && NameAt(i) == name) return i;
  }
  return n;
}

}  // namespace exporter
