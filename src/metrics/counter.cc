#include "metrics/counter.h"

namespace metrics {

Counter::Counter(std::string fq_name, std::string help, const std::map<std::string, std::string>& const_labels)
    : desc_(std::move(fq_name), std::move(help), {}, const_labels) {}

void Counter::Add(double delta) {
  if (!(delta >= 0)) return;
  value_.fetch_add(delta, std::memory_order_relaxed);
}

void Counter::Describe(DescSink& sink) { sink.Describe(desc_); }

void Counter::Collect(SampleSink& sink) {
  if (auto sample = NewConstSample(desc_, ValueType::Counter, Value(), {})) sink.Collect(std::move(*sample));
}

}  // namespace metrics
