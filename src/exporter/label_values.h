// Building the label values of one sample, shared by the TR-064 and the Lua
// side of the collector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "exporter/console.h"
#include "exporter/definitions.h"
#include "util/lower.h"

namespace exporter {

// One label value per prepared read, in order: the "gateway" label is
// gateway; any other is looked up by lookup(read, out), which appends the
// value's text to out and says whether it found one (lower-cased where the
// read says so); a name not found gives an empty value and the line
// missingPrefix() + name, the sample being reported all the same.
template <class Lookup, class MissingPrefix>
std::vector<std::string> buildLabelValues(const std::vector<LabelRead>& reads, std::string_view gateway,
                                          Lookup&& lookup, MissingPrefix&& missingPrefix, const Console& console) {
  std::vector<std::string> values(reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const LabelRead& read = reads[i];
    std::string& value = values[i];
    if (read.gateway) {
      value.assign(gateway);
    } else if (!lookup(read, value)) {
      console.Line(missingPrefix() + read.name.name);
    } else if (read.lowered) {
      util::ToLowerInPlace(value);
    }
  }
  return values;
}

}  // namespace exporter
