/*
 * Flattens a result's name-value pairs into one index block and a value array; only the
 * constructor writes them, and lookups then scan by position.
 */
#include "exporter/result_index.h"

#include <cstring>

namespace exporter {

IndexedResult::IndexedResult(zavrik_upnp::Result values) {
  const std::size_t n = values.size();
  // For two names of 4 and 2 bytes, with an 8-byte size_t: 2 * 12 + 6 = 30 bytes, hashes at 0,
  // ends (4 and 6) at 16, names at 24.
  std::size_t bytes = n * (sizeof(std::size_t) + sizeof(std::uint32_t));
  for (const auto& [name, value] : values) bytes += name.size();
  index_ = std::make_unique_for_overwrite<char[]>(bytes == 0 ? 1 : bytes);
  char* hashes = index_.get();
  char* ends = hashes + n * sizeof(std::size_t);
  char* names = ends + n * sizeof(std::uint32_t);
  values_.reserve(n);
  std::size_t i = 0;
  std::uint32_t end = 0;
  for (auto& [name, value] : values) {
    const std::size_t hash = util::HashText(name);
    std::memcpy(hashes + i * sizeof hash, &hash, sizeof hash);
    std::memcpy(names + end, name.data(), name.size());
    end += static_cast<std::uint32_t>(name.size());
    std::memcpy(ends + i * sizeof end, &end, sizeof end);
    values_.push_back(std::move(value));
    ++i;
  }
}

std::size_t IndexedResult::Position(std::string_view name, std::size_t hash) const {
  const std::size_t n = values_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (HashAt(i) == hash && NameAt(i) == name) return i;
  }
  // Equals size(), which the Find overloads turn into null.
  return n;
}

}  // namespace exporter
