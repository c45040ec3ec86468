// The registry of collectors and its gathering into metric families.
//
// Registration asks the collector for its descriptors and rejects it, with
// a one-line message, when a descriptor carries a validation error; when
// two descriptors of one name differ in help text or label names (variable
// and constant together); when a descriptor's name and constant label
// values equal those of one already registered; or when the collector
// announces exactly the descriptors of one already registered. A collector
// may announce the same descriptor more than once.
//
// Gathering runs every collector and checks the samples: a sample of a
// descriptor that carries an error, two samples of one name with the same
// labels, and samples of one name with different help texts or value types
// fail the whole gathering with the first such error. Samples are not
// checked against the announced descriptors.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "metrics/collector.h"
#include "metrics/label_arena.h"
#include "metrics/sample.h"
#include "util/error.h"

namespace metrics {

struct Family {
  std::string_view name;
  std::string_view help;
  ValueType type;
  // Sorted by their label values, taken in label-name order.
  std::span<const Sample> samples;
};

// The result of one gathering; families sorted by name. Keeps the gathered
// collectors and what they held (and so the descriptors the samples point
// to) alive.
class Gathering {
 public:
  std::span<const Family> families() const { return families_; }
  std::size_t sample_count() const { return samples_.size(); }

 private:
  friend class Registry;
  std::vector<std::shared_ptr<Collector>> collectors_;
  std::vector<std::shared_ptr<const void>> held_;  // SampleSink::Hold
  std::vector<Sample> samples_;
  std::vector<LabelArena> labels_;  // the samples' label values
  std::vector<Family> families_;
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  util::Status Register(std::shared_ptr<Collector> collector);

  // Safe to call from several threads at once. Every collector is given
  // options.
  util::Expected<Gathering> Gather(const GatherOptions& options = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace metrics
