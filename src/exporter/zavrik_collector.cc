#include "exporter/zavrik_collector.h"

#include "exporter/definitions.h"

namespace exporter {

void ZavrikCollector::LoadServices() {}

void ZavrikCollector::Describe(metrics::DescSink& sink) {
  if (metricDefs == nullptr) return;
  for (const Metric& metric : *metricDefs) sink.Describe(*metric.Desc);
}

void ZavrikCollector::Collect(metrics::SampleSink&) {}

}  // namespace exporter
