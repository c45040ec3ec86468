// A monotonic counter without variable labels, starting at 0. Increments
// are lock-free and safe from any thread. A counter is its own collector:
// register it (as a shared_ptr) to have it gathered.
//
// Counters are incremented in hot loops of many threads at once (every
// result lookup of every overlapping scrape), so the count is striped:
// each thread adds to one of several cache lines, and reading sums them.
// Whole increments are exact integer additions.
#pragma once

#include <atomic>
#include <cstddef>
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
  struct alignas(64) Stripe {
    std::atomic<std::uint64_t> whole{0};
    std::atomic<double> fraction{0};
  };
  static constexpr std::size_t kStripes = 16;

  Desc desc_;
  Stripe stripes_[kStripes];
};

}  // namespace metrics
