// What the registry asks for descriptors and samples. A collector announces
// the descriptors of its samples once, at registration, and hands over its
// current samples on every gathering. Collect may run on any thread and
// concurrently with itself (overlapping scrapes) and with other collectors.
#pragma once

#include <chrono>
#include <optional>

#include "metrics/desc.h"
#include "metrics/sample.h"

namespace metrics {

class DescSink {
 public:
  virtual ~DescSink() = default;
  // desc needs to live only for the call; announcing one descriptor more
  // than once is allowed.
  virtual void Describe(const Desc& desc) = 0;
};

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void Collect(Sample sample) = 0;
};

// What one gathering knows of the request it serves.
struct GatherOptions {
  // When the answer is due, if the requester said so. A collector that
  // waits on other systems stops waiting by then and reports what it has.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

class Collector {
 public:
  virtual ~Collector() = default;
  // A collector that announces nothing is unchecked: the registry accepts
  // it without any descriptor check.
  virtual void Describe(DescSink& sink) = 0;
  virtual void Collect(SampleSink& sink) = 0;
  // What gathering calls: Collect, told what the gathering knows.
  // Collectors that can bound their work override it.
  virtual void CollectWithin(SampleSink& sink, const GatherOptions& options) {
    (void)options;
    Collect(sink);
  }
  // True for collectors whose Collect only reads memory or a few local
  // files; gathering runs those inline and the others concurrently.
  virtual bool Cheap() const { return false; }
};

}  // namespace metrics
