/*
 * Builds the descriptor once, without variable labels, and hands over the same stored value under
 * it as a gauge sample on each collection.
 */
#include "metrics/const_gauge.h"

namespace metrics {

ConstGauge::ConstGauge(std::string fq_name, std::string help, const std::map<std::string, std::string>& const_labels,
                       double value)
    : desc_(std::move(fq_name), std::move(help), {}, const_labels), value_(value) {}

void ConstGauge::Describe(DescSink& sink) { sink.Describe(desc_); }

void ConstGauge::Collect(SampleSink& sink) {
  (void)sink.Collect(desc_, ValueType::Gauge, value_);
}

}  // namespace metrics
