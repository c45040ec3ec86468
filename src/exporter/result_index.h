// A TR-064 result as the collector keeps it in its cache: the values, and
// an index over their names by hash, so that the names a definition reads
// (hashed once, when the definition is prepared) are found with one
// comparison of hashes and one of texts rather than a walk down a map. The
// hashes and names lie together in one block and the values in one array:
// a pass over thousands of cached results reads few cache lines of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/value.h"
#include "util/text_hash.h"
#include "zavrik_upnp/result.h"

namespace exporter {

// A name with its hash, computed once.
struct HashedName {
  HashedName() = default;
  explicit HashedName(std::string n) : name(std::move(n)), hash(util::HashText(name)) {}
  std::string name;
  std::size_t hash = 0;
};

class IndexedResult {
 public:
  explicit IndexedResult(zavrik_upnp::Result values);
  IndexedResult(IndexedResult&&) noexcept = default;
  IndexedResult(const IndexedResult&) = delete;
  IndexedResult& operator=(const IndexedResult&) = delete;

  std::size_t size() const { return values_.size(); }
  // The value of name; null when the result has none.
  const util::Value* Find(const HashedName& name) const { return Find(name.name, name.hash); }
  const util::Value* Find(std::string_view name) const { return Find(name, util::HashText(name)); }

 private:
  const util::Value* Find(std::string_view name, std::size_t hash) const;

  // Value i's name hash, then where each name ends (32 bits each), then the
  // names' bytes; it does not move with the result.
  std::unique_ptr<char[]> index_;
  std::vector<util::Value> values_;
};

}  // namespace exporter
