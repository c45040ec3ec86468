// Building the label values of one sample, shared by the TR-064 and the Lua
// side of the collector, in room that a pass reuses for all its samples.
// The values are written once, into the sample's key, and read from there.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exporter/console.h"
#include "exporter/definitions.h"
#include "util/lower.h"

namespace exporter {

// The label values of the sample being built and its key; valid until the
// next build.
class LabelValues {
 public:
  LabelValues() {
    bytes_.reserve(256);
    spans_.reserve(8);
    views_.reserve(8);
  }

  std::span<const std::string_view> views() const { return views_; }
  // The text by which a pass recognises a sample it has already reported:
  // key_prefix, then the label values joined by ",". Nothing is escaped.
  std::string_view key() const { return bytes_; }

  // One label value per prepared read, in order: the "gateway" label is
  // gateway; any other is looked up by lookup(read, out), which appends the
  // value's text to out and says whether it found one (lower-cased where
  // the read says so); a name not found gives an empty value and the line
  // missing_prefix() + name, the sample being reported all the same.
  template <class Lookup, class MissingPrefix>
  void Build(std::string_view key_prefix, const std::vector<LabelRead>& reads, std::string_view gateway,
             Lookup&& lookup, MissingPrefix&& missing_prefix, const Console& console) {
    bytes_.assign(key_prefix);
    spans_.clear();
    for (const LabelRead& read : reads) {
      if (!spans_.empty()) bytes_ += ',';
      const std::size_t begin = bytes_.size();
      if (read.gateway) {
        bytes_.append(gateway);
      } else if (!lookup(read, bytes_)) {
        bytes_.resize(begin);
        console.Line(missing_prefix() + read.name.name, Console::Level::kWarning);
      } else if (read.lowered) {
        util::ToLowerInPlace(bytes_, begin);
      }
      spans_.emplace_back(begin, bytes_.size());
    }
    // Views only now: appending may have moved the bytes.
    views_.clear();
    for (const auto& [begin, end] : spans_) views_.emplace_back(bytes_.data() + begin, end - begin);
  }

 private:
  std::string bytes_;  // the key: the prefix, then the values
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // where each value lies in bytes_
  std::vector<std::string_view> views_;
};

}  // namespace exporter
