// Building the label values of one sample, shared by the TR-064 and the Lua
// side of the collector, in room that a pass reuses for all its samples.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/console.h"
#include "exporter/definitions.h"
#include "util/lower.h"

namespace exporter {

// The label values of the sample being built; valid until the next build.
class LabelValues {
 public:
  std::span<const std::string_view> views() const { return views_; }

  // One label value per prepared read, in order: the "gateway" label is
  // gateway; any other is looked up by lookup(read, out), which appends the
  // value's text to out and says whether it found one (lower-cased where
  // the read says so); a name not found gives an empty value and the line
  // missingPrefix() + name, the sample being reported all the same.
  template <class Lookup, class MissingPrefix>
  void Build(const std::vector<LabelRead>& reads, std::string_view gateway, Lookup&& lookup,
             MissingPrefix&& missingPrefix, const Console& console) {
    bytes_.clear();
    ends_.clear();
    for (const LabelRead& read : reads) {
      if (read.gateway) {
        bytes_.append(gateway);
      } else if (!read.lowered) {
        if (!lookup(read, bytes_)) console.Line(missingPrefix() + read.name.name);
      } else {
        value_.clear();
        if (!lookup(read, value_)) console.Line(missingPrefix() + read.name.name);
        util::ToLowerInPlace(value_);
        bytes_.append(value_);
      }
      ends_.push_back(bytes_.size());
    }
    // Views only now: appending may have moved the bytes.
    views_.clear();
    std::size_t begin = 0;
    for (std::size_t end : ends_) {
      views_.emplace_back(bytes_.data() + begin, end - begin);
      begin = end;
    }
  }

 private:
  std::string bytes_;               // the values one after another
  std::vector<std::size_t> ends_;   // where each ends in bytes_
  std::vector<std::string_view> views_;
  std::string value_;               // one value being lower-cased
};

}  // namespace exporter
