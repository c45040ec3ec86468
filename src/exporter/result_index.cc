#include "exporter/result_index.h"

namespace exporter {

IndexedResult::IndexedResult(zavrik_upnp::Result values) : values_(std::move(values)) {
  entries_.reserve(values_.size());
  for (const auto& [name, value] : values_) {
    entries_.push_back(Entry{std::hash<std::string_view>{}(name), &name, &value});
  }
}

const util::Value* IndexedResult::Find(std::string_view name, std::size_t hash) const {
  for (const Entry& e : entries_) {
    if (e.hash == hash && *e.name == name) return e.value;
  }
  return nullptr;
}

}  // namespace exporter
