// What the registry asks for descriptors and samples. A collector announces
// the descriptors of its samples once, at registration, and hands over its
// current samples on every gathering. Collect may run on any thread and
// concurrently with itself (overlapping scrapes) and with other collectors.
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "metrics/desc.h"
#include "metrics/sample.h"
#include "util/error.h"

namespace metrics {

class DescSink {
 public:
  virtual ~DescSink() = default;
  // desc needs to live only for the call; announcing one descriptor more
  // than once is allowed.
  virtual void Describe(const Desc& desc) = 0;
};

// A sample as a collector hands it over.
struct SampleParts {
  const Desc& desc;
  ValueType type;
  double value;
  // One value per variable label of desc, in the same order.
  std::span<const std::string_view> label_values;
};

// Takes the samples of a collection. A collector hands over each sample's
// parts; the label values need to live only for the call.
class SampleSink {
 public:
  virtual ~SampleSink() = default;

  // Hands over the sample unless CheckSample (sample.h) refuses it; then
  // its error.
  util::Status Collect(const Desc& desc, ValueType type, double value,
                       std::span<const std::string_view> label_values = {}) {
    if (util::Status st = CheckSample(desc, label_values); !st) return st;
    Take(SampleParts{desc, type, value, label_values});
    return {};
  }
  util::Status Collect(const Desc& desc, ValueType type, double value,
                       std::initializer_list<std::string_view> label_values) {
    return Collect(desc, type, value, std::span<const std::string_view>(label_values.begin(), label_values.size()));
  }

  // Keeps owner, which owns descriptors of the samples handed over, alive
  // for as long as those samples are read (a gathering's life): a
  // collector whose descriptors can be replaced meanwhile hands it in.
  virtual void Hold(std::shared_ptr<const void> owner) { (void)owner; }

 protected:
  // A checked sample; its label values live only for the call.
  virtual void Take(const SampleParts& sample) = 0;
};

// What one gathering knows of the request it serves.
// Where collectors that keep a record of their work write it, when a
// gathering is asked to show what it did (a debug view); each such
// collector knows its own kind of record.
class GatherTrace {
 public:
  virtual ~GatherTrace() = default;
};

struct GatherOptions {
  // When the answer is due, if the requester said so. A collector that
  // waits on other systems stops waiting by then and reports what it has.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Usually none: nothing is recorded.
  GatherTrace* trace = nullptr;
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
