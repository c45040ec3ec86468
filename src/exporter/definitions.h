// The two metric definition files: the TR-064 definitions ("metrics.json",
// an array of Metric) and the Lua definitions ("metrics-lua.json", one
// LuaMetricsFile), their decoding and the preparation applied once at
// start-up. Prepared definitions are read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/result_index.h"
#include "metrics/desc.h"
#include "metrics/sample.h"
#include "util/error.h"
#include "zavrik_lua/records.h"

namespace exporter {

// The input argument of a TR-064 definition.
struct ActionArg {
  std::string Name;
  bool IsIndex = false;        // Value is a count n: one call per index 0..n-1
  std::string ProviderAction;  // when set, Value names this action's result
  std::string Value;
};

// Prepared: how the collector fills one variable label of a sample.
struct LabelRead {
  HashedName name;       // as written, looked up in the result or value
  bool gateway = false;  // "gateway": the collector's Gateway instead
  bool lowered = false;  // "HostName" and "MACAddress": the text lower-cased
};

// The Prometheus side of a definition of either file.
struct JSONPromDesc {
  std::string FqName;
  std::string Help;
  std::vector<std::string> VarLabels;  // as written; lower-cased for the descriptor
  std::map<std::string, std::string> FixedLabels;
};

// One TR-064 metric definition.
struct Metric {
  std::string Service;
  std::string Action;
  std::optional<ActionArg> ActionArgument;
  std::string Result;
  std::string OkValue;
  JSONPromDesc PromDesc;
  std::string PromType;
  std::int64_t CacheEntryTTL = 0;  // at least 30 once prepared
  // "scale": the factor by which the value is multiplied before export, so
  // a router's unit becomes a base unit (0.1 for tenths of a decibel);
  // a finite number above 0.
  double Scale = 1;
};

struct LuaLabelRename {
  std::string MatchRegex;
  std::string RenameLabel;
};

// One Lua metric definition.
struct LuaMetric {
  std::string Path;
  std::string Params;
  std::string ResultPath;
  std::string ResultKey;
  std::string OkValue;
  JSONPromDesc PromDesc;
  std::string PromType;
  std::int64_t CacheEntryTTL = 0;  // at least 30 once prepared
  double Scale = 1;                // "scale", as for Metric
};

// What preparation derives from a definition of either file, once, at
// start-up.
struct PreparedDesc {
  double scaleDivisor = 0;                    // see Scaled
  std::shared_ptr<const metrics::Desc> Desc;  // carries its validation error
  metrics::ValueType MetricType = metrics::ValueType::Untyped;
  // Each fixed label value followed by ",", in ascending label name order,
  // so equal fixed-label sets give equal texts.
  std::string fixedLabelValues;
  // PromDesc.FqName, ":", fixedLabelValues: how the key of every sample
  // begins (label_values.h).
  std::string sampleKeyPrefix;
  // One per PromDesc.VarLabels entry, in order.
  std::vector<LabelRead> labelReads;
};

// A TR-064 definition as the collector reads it: the definition as decoded
// (its lifetime raised to the floor) and what preparation derived from it.
struct PreparedMetric : Metric, PreparedDesc {
  HashedName resultName;  // Result
  // How the cache keys of the definition's calls begin, the argument's
  // value text following: Service "|" Action, then "|" Name "|" when it has
  // an argument; and the provider action's whole key, Service "|"
  // ProviderAction.
  std::string callKeyPrefix;
  std::string providerKey;
};

// A Lua definition as the Lua pass reads it.
struct PreparedLuaMetric : LuaMetric, PreparedDesc {
  zavrik_lua::LuaPage LuaPage;
  zavrik_lua::LuaMetricValueDefinition LuaMetricDef;
};

struct LuaMetricsFile {
  std::vector<LuaLabelRename> LabelRenames;
  std::vector<LuaMetric> Metrics;
};

// What start-up keeps of the Lua file.
struct LuaDefinitions {
  std::vector<PreparedLuaMetric> luaMetrics;          // file order
  std::vector<zavrik_lua::LabelRename> labelRenames;  // compiled, file order
};

// value times the definition's Scale. A scale below 1 whose inverse is a
// whole number divides by that instead, which rounds once: 3 tenths give
// 0.3, where 3 * 0.1 gives 0.30000000000000004.
template <class Definition>
double Scaled(const Definition& d, double value) {
  return d.scaleDivisor != 0 ? value / d.scaleDivisor : value * d.Scale;
}

// "CounterValue", "GaugeValue", "UntypedValue" (exact case); anything else
// is untyped.
metrics::ValueType getValueType(std::string_view promType);

// The largest definition file (and "luaTest.json") read: larger ones are a
// read error, so that a mistaken file cannot fill the memory.
inline constexpr std::size_t kMaxDefinitionFileBytes = std::size_t{64} << 20;

// Decoding only; the error is the decoder's reason.
util::Expected<std::vector<Metric>> DecodeMetrics(std::string_view json);
util::Expected<LuaMetricsFile> DecodeLuaMetricsFile(std::string_view json);

// Reads and decodes the TR-064 file, not yet prepared. The error is the
// whole message line: "error reading metric file: ..." or
// "error parsing JSON: ...".
util::Expected<std::vector<Metric>> ReadMetrics(const std::string& path);

// Reads and decodes the Lua file, compiles its renames and prepares its
// definitions. The error is the whole message line: "error reading lua
// metric file: ...", "error parsing lua JSON: ..." or "error compiling lua
// rename regex: ..." (the first rule in file order that fails).
util::Expected<LuaDefinitions> ReadLuaMetrics(const std::string& path);

// Compiles each rule (RE2 syntax, matched unanchored) into a LabelRename;
// the error is the compiler's reason for the first rule that fails.
util::Expected<std::vector<zavrik_lua::LabelRename>> CompileRenames(const std::vector<LuaLabelRename>& rules);

// Preparation: lower-cased descriptor labels, fixedLabelValues, the
// descriptor, the value type and the lifetime floor of 30 seconds; for Lua
// definitions also the page and the value definition.
PreparedMetric Prepare(Metric metric);
PreparedLuaMetric Prepare(LuaMetric metric);
// Every definition of a TR-064 file, prepared, in file order.
std::vector<PreparedMetric> Prepare(std::vector<Metric> metrics);

}  // namespace exporter
