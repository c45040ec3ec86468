// A TR-064 result as the collector keeps it in its cache: the values, and
// their names' hashes, so that a name a definition reads (hashed once, when
// the definition is prepared) is found by comparing hashes, and texts only
// where the hashes agree. A lookup with a hint (where the name was in the
// last result of the same action) takes one comparison of each when the
// hint is right, as it is for results of one action; otherwise it scans the
// hashes. The hashes and names lie together in one block and the values in
// one array: a pass over thousands of cached results reads few cache lines
// of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/packed_strings.h"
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
  // The same, looking first at value hint, which is set to where the value
  // was found: the results of one action list their values in one order,
  // so a pass that reads the same names from many of them finds each at
  // its first look.
  const util::Value* Find(const HashedName& name, std::uint32_t& hint) const {
    if (hint < values_.size() && HashAt(hint) == name.hash && NameAt(hint) == name.name) return &values_[hint];
    const std::size_t i = Position(name.name, name.hash);
    if (i == values_.size()) return nullptr;
    hint = static_cast<std::uint32_t>(i);
    return &values_[i];
  }

 private:
  const util::Value* Find(std::string_view name, std::size_t hash) const {
    const std::size_t i = Position(name, hash);
    return i == values_.size() ? nullptr : &values_[i];
  }
  // Where name is among the values; size() when it is not.
  std::size_t Position(std::string_view name, std::size_t hash) const;
  std::size_t HashAt(std::size_t i) const {
    std::size_t h;
    std::memcpy(&h, index_.get() + i * sizeof h, sizeof h);
    return h;
  }
  std::string_view NameAt(std::size_t i) const { return names_[static_cast<std::uint32_t>(i)]; }

  // Value i's name hash, then the names packed (util/packed_strings.h); it
  // does not move with the result.
  std::unique_ptr<char[]> index_;
  util::PackedStrings names_;  // in index_
  std::vector<util::Value> values_;
};

}  // namespace exporter
