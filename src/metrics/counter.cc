/*
 * Keeps a running total in two relaxed atomics, whole amounts in an integer and the rest in a
 * double, and reports their sum as one sample.
 */
#include "metrics/counter.h"

namespace metrics {

Counter::Counter(std::string fq_name, std::string help, const std::map<std::string, std::string>& const_labels)
    : desc_(std::move(fq_name), std::move(help), {}, const_labels) {}

void Counter::Add(double delta) {
  // Negated so that NaN, which fails every comparison, is dropped too.
  if (!(delta >= 0)) return;
  // The bound is tested first, as casting a double beyond the integer's range is undefined; 2.5
  // casts to 2, differs, and goes to fraction_.
  if (delta < 1e15 && delta == static_cast<double>(static_cast<std::uint64_t>(delta))) {
    whole_.fetch_add(static_cast<std::uint64_t>(delta), std::memory_order_relaxed);
  } else {
    fraction_.fetch_add(delta, std::memory_order_relaxed);
  }
}

double Counter::Value() const {
  return static_cast<double>(whole_.load(std::memory_order_relaxed)) + fraction_.load(std::memory_order_relaxed);
}

void Counter::Describe(DescSink& sink) { sink.Describe(desc_); }

void Counter::Collect(SampleSink& sink) {
  (void)sink.Collect(desc_, ValueType::Counter, Value());
}

}  // namespace metrics
