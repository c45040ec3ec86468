// A TR-064 result as the collector keeps it in its cache: the values, and
// an index over their names by hash, so that the names a definition reads
// (hashed once, when the definition is prepared) are found with one
// comparison of hashes and one of texts rather than a walk down the map.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/value.h"
#include "zavrik_upnp/result.h"

namespace exporter {

// A name with its hash, computed once.
struct HashedName {
  HashedName() = default;
  explicit HashedName(std::string n) : name(std::move(n)), hash(std::hash<std::string_view>{}(name)) {}
  std::string name;
  std::size_t hash = 0;
};

class IndexedResult {
 public:
  explicit IndexedResult(zavrik_upnp::Result values);
  // The index points into the map's nodes, which a move leaves in place.
  IndexedResult(IndexedResult&&) noexcept = default;
  IndexedResult(const IndexedResult&) = delete;
  IndexedResult& operator=(const IndexedResult&) = delete;

  const zavrik_upnp::Result& values() const { return values_; }
  // The value of name; null when the result has none.
  const util::Value* Find(const HashedName& name) const { return Find(name.name, name.hash); }
  const util::Value* Find(std::string_view name) const { return Find(name, std::hash<std::string_view>{}(name)); }

 private:
  const util::Value* Find(std::string_view name, std::size_t hash) const;

  struct Entry {
    std::size_t hash;
    const std::string* name;
    const util::Value* value;
  };
  zavrik_upnp::Result values_;
  std::vector<Entry> entries_;  // one per value; results are small, so it is scanned
};

}  // namespace exporter
