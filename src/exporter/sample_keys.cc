/*
 * Keeps a set of keys: Insert copies a new key's bytes into the arena, appends an entry and puts
 * its number in the index, which Cell probes linearly for lookups and insertions alike.
 */
#include "exporter/sample_keys.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "util/text_hash.h"

namespace exporter {

SampleKeys::SampleKeys(std::size_t expected, std::size_t bytes) : bytes_(bytes) {
  entries_.reserve(expected);
  // At least half the cells stay empty, so Cell's loop ends; 100 expected keys give 256 cells.
  index_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * expected)), 0);
}

std::size_t SampleKeys::Cell(std::string_view key, std::size_t hash) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t n = index_[i];
    if (n == 0) return i;
    const Entry& e = entries_[n - 1];
    if (e.hash == hash && e.key == key) return i;
  }
}

bool SampleKeys::contains(std::string_view key) const {
  return index_[Cell(key, util::HashText(key))] != 0;
}

bool SampleKeys::Insert(std::string_view key) {
  const std::size_t hash = util::HashText(key);
  std::size_t cell = Cell(key, hash);
  if (index_[cell] != 0) return false;
  // With 16 cells the ninth key (18 > 16) doubles the index; the mask changes with it, so the cell
  // is looked up again.
  if (2 * (entries_.size() + 1) > index_.size()) {
    Grow();
    cell = Cell(key, hash);
  }
  char* copy = bytes_.Allocate(key.size());
  if (!key.empty()) std::memcpy(copy, key.data(), key.size());
  entries_.push_back(Entry{hash, std::string_view(copy, key.size())});
  index_[cell] = static_cast<std::uint32_t>(entries_.size());
  return true;
}

void SampleKeys::Grow() {
  index_.assign(2 * index_.size(), 0);
  const std::size_t mask = index_.size() - 1;
  // Entries are distinct and keep their hashes, so no key is compared or rehashed.
  for (std::size_t n = 0; n < entries_.size(); ++n) {
    std::size_t i = entries_[n].hash & mask;
    while (index_[i] != 0) i = (i + 1) & mask;
    index_[i] = static_cast<std::uint32_t>(n + 1);
  }
}

}  // namespace exporter
