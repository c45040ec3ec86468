// What the registry asks for descriptors and samples. A collector announces
// the descriptors of its samples once, at registration, and hands over its
// current samples on every gathering. Collect may run on any thread and
// concurrently with itself (overlapping scrapes) and with other collectors.
#pragma once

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

class Collector {
 public:
  virtual ~Collector() = default;
  // A collector that announces nothing is unchecked: the registry accepts
  // it without any descriptor check.
  virtual void Describe(DescSink& sink) = 0;
  virtual void Collect(SampleSink& sink) = 0;
  // True for collectors whose Collect only reads memory or a few local
  // files; gathering runs those inline and the others concurrently.
  virtual bool Cheap() const { return false; }
};

}  // namespace metrics
