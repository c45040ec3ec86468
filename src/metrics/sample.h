// One sample of a metric at gathering time: its descriptor, value type,
// value and the values of the descriptor's variable labels. Constant
// samples are built by collectors for every scrape and handed to the
// registry through a SampleSink.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/desc.h"
#include "util/error.h"

namespace metrics {

enum class ValueType { Counter, Gauge, Untyped };

// "counter", "gauge", "untyped": the word of the text format's TYPE line.
std::string_view ValueTypeName(ValueType type);

class Sample {
 public:
  const Desc& desc() const { return *desc_; }
  ValueType type() const { return type_; }
  double value() const { return value_; }
  // One value per variable label of desc(), in the same order.
  std::span<const std::string> label_values() const { return label_values_; }

  // The value of label i of desc().label_order().
  std::string_view label_value(std::uint32_t index) const {
    if (index < label_values_.size()) return label_values_[index];
    return desc_->const_labels()[index - label_values_.size()].value;
  }

 private:
  friend util::Expected<Sample> NewConstSample(const Desc&, ValueType, double, std::vector<std::string>);
  Sample(const Desc* desc, ValueType type, double value, std::vector<std::string> label_values)
      : desc_(desc), type_(type), value_(value), label_values_(std::move(label_values)) {}

  const Desc* desc_;
  ValueType type_;
  double value_;
  std::vector<std::string> label_values_;
};

// A sample of desc; desc must outlive it (descriptors belong to collectors,
// which the registry keeps alive). Fails with the descriptor's error, with
// "inconsistent label cardinality: ..." when the number of label values
// differs from the number of variable labels, or with "label value %q is
// not valid UTF-8".
util::Expected<Sample> NewConstSample(const Desc& desc, ValueType type, double value,
                                      std::vector<std::string> label_values);

}  // namespace metrics
