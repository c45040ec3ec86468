// A collector that stands for another one, which can be replaced while it
// is registered: a registry holds this one for good, and every gathering
// asks the one it holds at that moment (what the samples point to is the
// replaced one's to keep alive: SampleSink::Hold).
// The registry checked what this one announced when it was registered,
// not what a later replacement announces: whoever hands one in checks it
// first (in a registry of its own).
#pragma once

#include <atomic>
#include <memory>

#include "metrics/collector.h"

namespace metrics {

class SwappableCollector final : public Collector {
 public:
  explicit SwappableCollector(std::shared_ptr<Collector> current) : current_(std::move(current)) {}

  std::shared_ptr<Collector> Get() const { return current_.load(std::memory_order_acquire); }
  void Set(std::shared_ptr<Collector> next) { current_.store(std::move(next), std::memory_order_release); }

  void Describe(DescSink& sink) override { Get()->Describe(sink); }
  void Collect(SampleSink& sink) override { Get()->Collect(sink); }
  void CollectWithin(SampleSink& sink, const GatherOptions& options) override { Get()->CollectWithin(sink, options); }
  bool Cheap() const override { return Get()->Cheap(); }

 private:
  std::atomic<std::shared_ptr<Collector>> current_;
};

}  // namespace metrics
