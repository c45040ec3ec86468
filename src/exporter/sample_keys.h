// The sample keys already reported in one pass (its duplicate set): their
// bytes in an arena and an open-addressing index over them, so that a pass
// of a few hundred samples costs a handful of allocations rather than two
// per sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/arena.h"

namespace exporter {

class SampleKeys {
 public:
  // Room for expected keys of bytes bytes in all.
  explicit SampleKeys(std::size_t expected = 0, std::size_t bytes = 0);

  // Adds key; false when it was there already.
  bool Insert(std::string_view key);
  bool contains(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }
  // The bytes of all keys.
  std::size_t bytes() const { return bytes_.used(); }

 private:
  struct Entry {
    std::size_t hash;
    std::string_view key;  // in bytes_
  };
  // The index cell of key, empty or holding it.
  std::size_t Cell(std::string_view key, std::size_t hash) const;
  void Grow();

  util::Arena bytes_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> index_;  // entry number + 1; 0 is empty; a power of two in size
};

}  // namespace exporter
