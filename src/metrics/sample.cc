/*
 * Gives value types their words and vets the parts of a sample, stopping at the first problem
 * found.
 */
#include "metrics/sample.h"

#include <string>

#include "util/quote.h"
#include "util/utf8.h"

namespace metrics {

std::string_view ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::Counter: return "counter";
    case ValueType::Gauge: return "gauge";
    case ValueType::Untyped: break;
  }
  return "untyped";
}

util::Status CheckSample(const Desc& desc, std::span<const std::string_view> label_values) {
  if (!desc.ok()) return util::Fail(desc.error());
  // Sample::label_value splits its index at the number of label values: with two variable labels
  // but one value, index 1 would read the first constant label.
  if (label_values.size() != desc.variable_labels().size()) {
    return util::Fail("inconsistent label cardinality: expected " + std::to_string(desc.variable_labels().size()) +
                      " label values but got " + std::to_string(label_values.size()) + " for metric " +
                      util::Quote(desc.fq_name()));
  }
  for (std::string_view v : label_values) {
    if (!util::IsValidUtf8(v)) return util::Fail("label value " + util::Quote(v) + " is not valid UTF-8");
  }
  return {};
}

}  // namespace metrics
