// A monotonic counter without variable labels, starting at 0. Increments
// are lock-free and safe from any thread. A counter is its own collector:
// register it (as a shared_ptr) to have it gathered.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "metrics/collector.h"
#include "metrics/desc.h"

namespace metrics {

class Counter final : public Collector {
 public:
  Counter(std::string fq_name, std::string help, const std::map<std::string, std::string>& const_labels = {});

  void Inc() { Add(1); }
  // delta must not be negative; a negative delta is ignored.
  void Add(double delta);
  double Value() const { return value_.load(std::memory_order_relaxed); }

  const Desc& desc() const { return desc_; }

  void Describe(DescSink& sink) override;
  void Collect(SampleSink& sink) override;
  bool Cheap() const override { return true; }

 private:
  Desc desc_;
  std::atomic<double> value_{0};
};

}  // namespace metrics
