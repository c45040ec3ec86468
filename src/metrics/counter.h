// A monotonic counter without variable labels, starting at 0. Increments
// are lock-free and safe from any thread. A counter is its own collector:
// register it (as a shared_ptr) to have it gathered.
//
// The collector adds to its counters once per pass, so a plain atomic
// serves: whole increments are exact integer additions, fractions add up
// apart.
#pragma once

#include <atomic>
#include <cstdint>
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
  double Value() const;

  const Desc& desc() const { return desc_; }

  void Describe(DescSink& sink) override;
  void Collect(SampleSink& sink) override;
  bool Cheap() const override { return true; }

 private:
  Desc desc_;
  std::atomic<std::uint64_t> whole_{0};
  std::atomic<double> fraction_{0};
};

}  // namespace metrics
