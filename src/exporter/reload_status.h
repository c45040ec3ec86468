// How the last reload of the configuration went, as the two gauges
// Prometheus's own components serve: zavrik_exporter_config_last_reload_successful
// (1 at start and after a good reload, 0 after a failed one) and
// zavrik_exporter_config_last_reload_success_timestamp_seconds (the start,
// then the last good reload; a failed one leaves it). Registered once in
// serve mode's registry, so both carry on across reloads.
#pragma once

#include <atomic>
#include <chrono>

#include "metrics/collector.h"
#include "metrics/desc.h"

namespace exporter {

class ReloadStatus final : public metrics::Collector {
 public:
  using Clock = std::chrono::system_clock;

  // A good start at now.
  explicit ReloadStatus(Clock::time_point now = Clock::now());

  void Succeeded(Clock::time_point now = Clock::now());
  void Failed();

  bool LastSucceeded() const { return ok_.load(std::memory_order_relaxed); }

  void Describe(metrics::DescSink& sink) override;
  void Collect(metrics::SampleSink& sink) override;
  bool Cheap() const override { return true; }

 private:
  metrics::Desc ok_desc_;
  metrics::Desc time_desc_;
  std::atomic<bool> ok_{true};
  std::atomic<double> last_success_;  // seconds since the epoch
};

}  // namespace exporter
