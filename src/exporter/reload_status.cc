/*
 * Keeps the outcome and time of configuration reloads in two atomics, which Reload's result
 * updates and a scrape reads as gauges without a lock.
 */
#include "exporter/reload_status.h"

namespace exporter {
namespace {

// Keeps fractions of a second: 1500 ms after the epoch becomes 1.5.
double Seconds(ReloadStatus::Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

ReloadStatus::ReloadStatus(Clock::time_point now)
    : ok_desc_("zavrik_exporter_config_last_reload_successful",
              "Whether the last configuration reload attempt was successful.", {}, {}),
      time_desc_("zavrik_exporter_config_last_reload_success_timestamp_seconds",
                "Timestamp of the last successful configuration reload.", {}, {}),
      last_success_(Seconds(now)) {}

// Relaxed order is enough because each gauge stands by itself; nothing ties the two stores into
// one step for a reader.
void ReloadStatus::Succeeded(Clock::time_point now) {
  last_success_.store(Seconds(now), std::memory_order_relaxed);
  ok_.store(true, std::memory_order_relaxed);
}

// Leaves last_success_ alone, so the time of the last good configuration stays visible.
void ReloadStatus::Failed() { ok_.store(false, std::memory_order_relaxed); }

void ReloadStatus::Describe(metrics::DescSink& sink) {
  sink.Describe(ok_desc_);
  sink.Describe(time_desc_);
}

void ReloadStatus::Collect(metrics::SampleSink& sink) {
  (void)sink.Collect(ok_desc_, metrics::ValueType::Gauge, ok_.load(std::memory_order_relaxed) ? 1 : 0);
  (void)sink.Collect(time_desc_, metrics::ValueType::Gauge, last_success_.load(std::memory_order_relaxed));
}

}  // namespace exporter
