// One sample of a metric at gathering time: its descriptor, value type,
// value and the values of the descriptor's variable labels. Collectors hand
// the parts of samples to a SampleSink (collector.h), which checks them; a
// gathered sample refers to its label values, which its Gathering keeps.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "metrics/desc.h"
#include "metrics/label_arena.h"
#include "util/error.h"

namespace metrics {

enum class ValueType { Counter, Gauge, Untyped };

// "counter", "gauge", "untyped": the word of the text format's TYPE line.
std::string_view ValueTypeName(ValueType type);

class Sample {
 public:
  // desc and what labels refers to must outlive the sample.
  Sample(const Desc& desc, ValueType type, double value, PackedLabels labels)
      : desc_(&desc), labels_(labels), value_(value), type_(type) {}

  const Desc& desc() const { return *desc_; }
  ValueType type() const { return type_; }
  double value() const { return value_; }
  // The value of variable label i of desc().
  std::string_view variable_label(std::uint32_t i) const { return labels_[i]; }

  // The value of label i of desc().label_order().
  std::string_view label_value(std::uint32_t index) const {
    const std::uint32_t n = labels_.size();
    if (index < n) return labels_[index];
    return desc_->const_labels()[index - n].value;
  }

 private:
  const Desc* desc_;
  PackedLabels labels_;
  double value_;
  ValueType type_;
};

// Whether a sample of desc with these label values may be built: fails with
// the descriptor's error, with "inconsistent label cardinality: ..." when
// the number of label values differs from the number of variable labels,
// or with "label value %q is not valid UTF-8".
util::Status CheckSample(const Desc& desc, std::span<const std::string_view> label_values);

}  // namespace metrics
