/*
 * Turns the two kinds of JSON definition files into definitions ready for collecting. Static field
 * tables tell the decoder which key fills which member. A file is read, decoded and, for Lua, has
 * its rename patterns compiled; the first failure ends this with an error whose prefix names the
 * step. Prepare then derives keys, label lookups, the metric description and the scale divisor
 * from each definition. ReadLuaMetrics returns prepared definitions, but ReadMetrics returns them
 * as decoded, so Prepare still has to be run on its result.
 */
#include "exporter/definitions.h"

#include <cmath>
#include <memory>

#include "util/ascii.h"
#include "util/file.h"
#include "util/json_fields.h"
#include "util/value.h"

namespace exporter {
namespace {

using util::json::ObjectFields;

constexpr std::int64_t kMinCacheEntryTTL = 30;

// "scale": any JSON number that is finite and above 0 (a factor of 0 or
// below would turn every counter into nonsense rather than a unit).
template <class Definition>
util::Status DecodeScale(const boost::json::value& v, Definition& out) {
  // Decoded into a local first, so a rejected value leaves out.Scale as it was.
  double scale = 1;
  if (auto st = util::json::Decode(v, scale); !st) return st;
  if (!std::isfinite(scale) || scale <= 0) {
    return util::Fail("expected a number above 0, got " + util::FormatDouble(scale));
  }
  out.Scale = scale;
  return {};
}

const ObjectFields<JSONPromDesc>& PromDescFields() {
  // Built on the first call and kept for the life of the process; the initialisation of a
  // function's static is thread-safe, and callers may hold on to the reference.
  static const auto fields = ObjectFields<JSONPromDesc>()
                                 .Field("fqName", &JSONPromDesc::FqName)
                                 .Field("help", &JSONPromDesc::Help)
                                 .Field("varLabels", &JSONPromDesc::VarLabels)
                                 .Field("fixedLabels", &JSONPromDesc::FixedLabels);
  return fields;
}

const ObjectFields<ActionArg>& ActionArgFields() {
  static const auto fields = ObjectFields<ActionArg>()
                                 .Field("Name", &ActionArg::Name)
                                 .Field("IsIndex", &ActionArg::IsIndex)
                                 .Field("ProviderAction", &ActionArg::ProviderAction)
                                 .Field("Value", &ActionArg::Value);
  return fields;
}

const ObjectFields<Metric>& MetricFields() {
  static const auto fields = ObjectFields<Metric>()
                                 .Field("service", &Metric::Service)
                                 .Field("action", &Metric::Action)
                                 .Field("actionArgument", &Metric::ActionArgument, ActionArgFields())
                                 .Field("result", &Metric::Result)
                                 .Field("okValue", &Metric::OkValue)
                                 .Field("promDesc", &Metric::PromDesc, PromDescFields())
                                 .Field("promType", &Metric::PromType)
                                 .Field("cacheEntryTTL", &Metric::CacheEntryTTL)
                                 .Add("scale", DecodeScale<Metric>);
  return fields;
}

const ObjectFields<LuaLabelRename>& LuaLabelRenameFields() {
  static const auto fields = ObjectFields<LuaLabelRename>()
                                 .Field("matchRegex", &LuaLabelRename::MatchRegex)
                                 .Field("renameLabel", &LuaLabelRename::RenameLabel);
  return fields;
}

const ObjectFields<LuaMetric>& LuaMetricFields() {
  static const auto fields = ObjectFields<LuaMetric>()
                                 .Field("path", &LuaMetric::Path)
                                 .Field("params", &LuaMetric::Params)
                                 .Field("resultPath", &LuaMetric::ResultPath)
                                 .Field("resultKey", &LuaMetric::ResultKey)
                                 .Field("okValue", &LuaMetric::OkValue)
                                 .Field("promDesc", &LuaMetric::PromDesc, PromDescFields())
                                 .Field("promType", &LuaMetric::PromType)
                                 .Field("cacheEntryTTL", &LuaMetric::CacheEntryTTL)
                                 .Add("scale", DecodeScale<LuaMetric>);
  return fields;
}

const ObjectFields<LuaMetricsFile>& LuaMetricsFileFields() {
  static const auto fields = ObjectFields<LuaMetricsFile>()
                                 .Field("labelRenames", &LuaMetricsFile::LabelRenames, LuaLabelRenameFields())
                                 .Field("metrics", &LuaMetricsFile::Metrics, LuaMetricFields());
  return fields;
}

// Steps shared by both kinds of definition.
template <class Definition>
void PrepareCommon(Definition& d) {
  // Only reads the decoded fields, apart from raising the TTL, so both Prepare functions can still
  // copy from PromDesc afterwards.
  const JSONPromDesc& p = d.PromDesc;
  std::vector<std::string> label_names;
  label_names.reserve(p.VarLabels.size());
  for (const std::string& label : p.VarLabels) label_names.push_back(util::LowerAscii(label));

  d.fixedLabelValues.clear();
  // The values alone go into the key, each with a comma after it: {b: "2", a: "1"} gives "1,2,",
  // and with the name "m" the sample key prefix below becomes "m:1,2,". Without fixed labels it is
  // just "m:".
  for (const auto& [name, value] : p.FixedLabels) {  // std::map: ascending name order
    d.fixedLabelValues += value;
    d.fixedLabelValues += ',';
  }
  d.sampleKeyPrefix = p.FqName + ":" + d.fixedLabelValues;
  d.labelReads.clear();
  // One entry per variable label, in the order of label_names, so an index means the same label in
  // both. The names here keep the spelling of the file, and the comparisons are case-sensitive;
  // only the description gets the lower-case names.
  for (const std::string& label : p.VarLabels) {
    d.labelReads.push_back(LabelRead{HashedName(label), label == "gateway", label == "HostName" || label == "MACAddress"});
  }

  d.Desc = std::make_shared<const metrics::Desc>(p.FqName, p.Help, std::move(label_names), p.FixedLabels);
  d.MetricType = getValueType(d.PromType);
  // A floor, not a default: 0 or 10 becomes 30, while 60 stays.
  if (d.CacheEntryTTL < kMinCacheEntryTTL) d.CacheEntryTTL = kMinCacheEntryTTL;
  const double inverse = 1 / d.Scale;
  // A scale below 1 whose inverse is a whole number gets that number as its divisor: 0.001 gives
  // 1000, which a double holds exactly, unlike 0.001 itself. 0 means there is no divisor, as for
  // 0.3 (inverse 3.33...) or 8 (not below 1). The finite check matters for tiny scales, whose
  // inverse overflows to infinity, and infinity equals its own rounding.
  d.scaleDivisor = d.Scale < 1 && std::isfinite(inverse) && inverse == std::round(inverse) ? inverse : 0;
}

std::unexpected<util::Error> Prefixed(std::string_view prefix, const util::Error& error) {
  return util::Fail(std::string(prefix) + " " + error.message);
}

}  // namespace

// The match is exact, and an unknown or empty type is no error: it becomes Untyped.
metrics::ValueType getValueType(std::string_view promType) {
  if (promType == "CounterValue") return metrics::ValueType::Counter;
  if (promType == "GaugeValue") return metrics::ValueType::Gauge;
  return metrics::ValueType::Untyped;
}

util::Expected<std::vector<Metric>> DecodeMetrics(std::string_view json) {
  std::vector<Metric> metrics;
  if (auto st = util::json::DecodeListText(json, MetricFields(), metrics); !st) return std::unexpected(st.error());
  return metrics;
}

util::Expected<LuaMetricsFile> DecodeLuaMetricsFile(std::string_view json) {
  LuaMetricsFile file;
  if (auto st = util::json::DecodeObjectText(json, LuaMetricsFileFields(), file); !st) {
    return std::unexpected(st.error());
  }
  return file;
}

util::Expected<std::vector<Metric>> ReadMetrics(const std::string& path) {
  // The size limit applies to the file as a whole, before any of it is parsed.
  util::Expected<std::string> text = util::ReadFile(path, kMaxDefinitionFileBytes);
  if (!text) return Prefixed("error reading metric file:", text.error());
  util::Expected<std::vector<Metric>> metrics = DecodeMetrics(*text);
  if (!metrics) return Prefixed("error parsing JSON:", metrics.error());
  return metrics;
}

util::Expected<LuaDefinitions> ReadLuaMetrics(const std::string& path) {
  util::Expected<std::string> text = util::ReadFile(path, kMaxDefinitionFileBytes);
  if (!text) return Prefixed("error reading lua metric file:", text.error());
  util::Expected<LuaMetricsFile> file = DecodeLuaMetricsFile(*text);
  if (!file) return Prefixed("error parsing lua JSON:", file.error());
  // Patterns are compiled before any metric is prepared, so one bad pattern fails the whole file
  // and no definitions are returned.
  util::Expected<std::vector<zavrik_lua::LabelRename>> renames = CompileRenames(file->LabelRenames);
  if (!renames) return Prefixed("error compiling lua rename regex:", renames.error());

  LuaDefinitions lua{{}, std::move(*renames)};
  lua.luaMetrics.reserve(file->Metrics.size());
  // Moves each metric out of the decoded file, which is local and not used again.
  for (LuaMetric& metric : file->Metrics) lua.luaMetrics.push_back(Prepare(std::move(metric)));
  return lua;
}

// Keeps the order of the rules, one result per rule; the first pattern that does not compile ends
// the call with RE2's reason. An empty list gives an empty result.
util::Expected<std::vector<zavrik_lua::LabelRename>> CompileRenames(const std::vector<LuaLabelRename>& rules) {
  RE2::Options options;
  options.set_log_errors(false);  // the reason is returned, not logged
  std::vector<zavrik_lua::LabelRename> renames;
  renames.reserve(rules.size());
  for (const LuaLabelRename& rule : rules) {
    auto pattern = std::make_shared<const RE2>(rule.MatchRegex, options);
    if (!pattern->ok()) return util::Fail(pattern->error());
    renames.push_back({std::move(pattern), rule.RenameLabel});
  }
  return renames;
}

PreparedMetric Prepare(Metric decoded) {
  // From here on only metric may be read, as decoded has been moved from.
  PreparedMetric metric{std::move(decoded), {}, {}, {}, {}};
  PrepareCommon(metric);
  metric.resultName = HashedName(metric.Result);
  // The call key is "S|A" for service S and action A without an argument, and "S|A|N|" with an
  // argument named N; the closing bar leaves room for a value to follow. With provider action P
  // the provider key is "S|P"; without an argument it stays empty.
  metric.callKeyPrefix = metric.Service + "|" + metric.Action;
  if (metric.ActionArgument) {
    metric.callKeyPrefix += "|" + metric.ActionArgument->Name + "|";
    metric.providerKey = metric.Service + "|" + metric.ActionArgument->ProviderAction;
  }
  return metric;
}

std::vector<PreparedMetric> Prepare(std::vector<Metric> metrics) {
  std::vector<PreparedMetric> prepared;
  prepared.reserve(metrics.size());
  for (Metric& m : metrics) prepared.push_back(Prepare(std::move(m)));
  return prepared;
}

PreparedLuaMetric Prepare(LuaMetric decoded) {
  PreparedLuaMetric metric{std::move(decoded), {}, {}, {}};
  PrepareCommon(metric);
  metric.LuaPage = {metric.Path, metric.Params};
  // The labels are passed on in the spelling of the file, not in the lower-case form that the
  // description carries.
  metric.LuaMetricDef = {metric.ResultPath, metric.ResultKey, metric.OkValue, metric.PromDesc.VarLabels};
  return metric;
}

}  // namespace exporter
