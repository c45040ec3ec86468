// A gauge whose value and labels never change: for instance the build_info
// convention of Prometheus exporters, a constant 1 whose constant labels
// tell which build runs. It is its own collector, like Counter.
#pragma once

#include <map>
#include <string>

#include "metrics/collector.h"
#include "metrics/desc.h"

namespace metrics {

class ConstGauge final : public Collector {
 public:
  ConstGauge(std::string fq_name, std::string help, const std::map<std::string, std::string>& const_labels,
             double value = 1);

  const Desc& desc() const { return desc_; }
  double Value() const { return value_; }

  void Describe(DescSink& sink) override;
  void Collect(SampleSink& sink) override;
  bool Cheap() const override { return true; }

 private:
  Desc desc_;
  double value_;
};

}  // namespace metrics
