// Descriptors from definition files, followed through registration,
// gathering and both exposition formats: whatever a definition holds, the
// text answer stays line-structured (names and label values cannot start a
// line of their own).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "metrics/collector.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"

namespace fuzz {

struct Described {
  std::shared_ptr<const metrics::Desc> desc;
  metrics::ValueType type;
};

class DefinitionsCollector final : public metrics::Collector {
 public:
  explicit DefinitionsCollector(std::vector<Described> all) : all_(std::move(all)) {}
  void Describe(metrics::DescSink& sink) override {
    for (const Described& d : all_) sink.Describe(*d.desc);
  }
  void Collect(metrics::SampleSink& sink) override {
    for (const Described& d : all_) {
      // Label values as hostile as the names: each variable label's own name.
      const std::vector<std::string>& names = d.desc->variable_labels();
      const std::vector<std::string_view> labels(names.begin(), names.end());
      (void)sink.Collect(*d.desc, d.type, 1.5, labels);
    }
  }

 private:
  std::vector<Described> all_;
};

inline bool StartsLine(std::string_view line) {
  if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) return true;
  if (line.empty()) return false;
  const char c = line[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

inline void CheckExposition(std::vector<Described> all) {
  metrics::Registry registry;
  if (!registry.Register(std::make_shared<DefinitionsCollector>(std::move(all)))) return;
  auto gathering = registry.Gather();
  if (!gathering) return;
  std::string text;
  metrics::WriteText(*gathering, text);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = TakeLine(rest);
    FUZZ_CHECK(StartsLine(line), "a line of the text format: " + Shown(line));
  }
  std::string proto;
  metrics::WriteProtoDelimited(*gathering, proto);
}

}  // namespace fuzz
