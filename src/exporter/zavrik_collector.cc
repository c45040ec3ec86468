// The TR-064 side of the collector: loading the descriptions, the
// descriptors, and the pass over the TR-064 definitions.
#include "exporter/zavrik_collector.h"

#include <cstdint>
#include <thread>
#include <utility>
#include <variant>

#include "exporter/definitions.h"
#include "util/lower.h"
#include "util/number.h"
#include "util/quote.h"
#include "util/value.h"
#include "zavrik_upnp/model.h"

namespace exporter {

std::string sampleKey(std::string_view fqName, std::string_view fixedLabelValues,
                      const std::vector<std::string>& labelValues) {
  std::size_t size = fqName.size() + 1 + fixedLabelValues.size() + labelValues.size();
  for (const std::string& v : labelValues) size += v.size();
  std::string key;
  key.reserve(size);
  key.append(fqName).append(":").append(fixedLabelValues);
  for (std::size_t i = 0; i < labelValues.size(); ++i) {
    if (i > 0) key += ',';
    key += labelValues[i];
  }
  return key;
}

namespace {

// Label names whose values are lower-cased.
bool isLowerCasedLabel(std::string_view name) { return name == "HostName" || name == "MACAddress"; }

// A text result: compared with okValue when there is one; without, a text
// of at most 20 decimal digits within 64 bits is that number (routers send
// their 64-bit counters as strings), any other text is 0, an empty one 1.
double textValue(const std::string& text, const std::string& okValue) {
  if (okValue.empty() && !text.empty() && text.size() <= 20) {
    if (util::Expected<std::uint64_t> n = util::ParseUint64(text)) return static_cast<double>(*n);
  }
  return text == okValue ? 1 : 0;
}

}  // namespace

std::vector<std::string> ZavrikCollector::buildLabelValues(
    const std::vector<std::string>& names, const std::function<std::optional<std::string>(const std::string&)>& lookup,
    const std::string& missingLine) {
  std::vector<std::string> values;
  values.reserve(names.size());
  for (const std::string& name : names) {
    if (name == "gateway") {
      values.push_back(Gateway);
      continue;
    }
    std::optional<std::string> text = lookup(name);
    if (!text) {
      // Reported with an empty value all the same.
      console.Line(missingLine + name);
      values.emplace_back();
      continue;
    }
    values.push_back(isLowerCasedLabel(name) ? util::ToLower(*text) : std::move(*text));
  }
  return values;
}

void ZavrikCollector::LoadServices() {
  for (;;) {
    util::Expected<std::shared_ptr<const zavrik_upnp::Root>> root =
        zavrik_upnp::LoadServices(URL, Username, Password);
    if (root) {
      console.Line("services loaded");
      SetRoot(std::move(*root));
      return;
    }
    console.Line("cannot load services: " + root.error().message);
    std::this_thread::sleep_for(loadRetryInterval);
  }
}

void ZavrikCollector::Describe(metrics::DescSink& sink) {
  if (metricDefs == nullptr) return;
  for (const Metric& metric : *metricDefs) sink.Describe(*metric.Desc);
}

void ZavrikCollector::CollectWithin(metrics::SampleSink& sink, const metrics::GatherOptions& options) {
  std::shared_ptr<const zavrik_upnp::Root> root = GetRoot();
  if (!root) return;
  CollectionPass pass(options.deadline);
  if (metricDefs != nullptr) {
    for (const Metric& metric : *metricDefs) collectMetric(sink, pass, *root, metric);
  }
  if (LuaSession) collectLua(sink, pass);
}

void ZavrikCollector::collectMetric(metrics::SampleSink& sink, CollectionPass& pass, const zavrik_upnp::Root& root,
                                    const Metric& metric) {
  const auto fail = [&](const std::string& line) {
    console.Line(line);
    counters.collectErrors->Inc();
  };
  const auto callAndReport = [&](const std::optional<zavrik_upnp::ActionArgument>& arg) {
    auto result = getActionResult(pass, root, metric, metric.Action, arg);
    if (!result) return fail(result.error().message);
    reportMetric(sink, metric, **result, pass.dupCache);
  };

  if (!metric.ActionArgument) return callAndReport(std::nullopt);
  const ActionArg& a = *metric.ActionArgument;
  util::Value value = a.Value;
  if (!a.ProviderAction.empty()) {
    auto provRes = getActionResult(pass, root, metric, a.ProviderAction, std::nullopt);
    if (!provRes) {
      return fail("Error getting provider action " + a.ProviderAction + " result for " + metric.Service + "." +
                  metric.Action + ": " + provRes.error().message);
    }
    auto it = (*provRes)->find(a.Value);
    if (it == (*provRes)->end()) {
      return fail("provider action " + a.ProviderAction + " for " + metric.Service + "." + metric.Action +
                  " has no result");
    }
    value = it->second;  // with its type
  }
  if (!a.IsIndex) return callAndReport(zavrik_upnp::ActionArgument{a.Name, std::move(value)});

  util::Expected<std::int64_t> count = util::ParseInt64(util::ToText(value));
  if (!count) return fail(count.error().message);
  // A router (or a definition) can name any count; beyond this one the
  // pass would only fill memory and the router's log.
  if (*count > kMaxIndexCount) {
    return fail(metric.Service + "." + metric.Action + ": index count " + std::to_string(*count) +
                " is above the limit of " + std::to_string(kMaxIndexCount));
  }
  for (std::int64_t i = 0; i < *count; ++i) callAndReport(zavrik_upnp::ActionArgument{a.Name, util::Value(i)});
}

util::Expected<std::shared_ptr<const zavrik_upnp::Result>> ZavrikCollector::getActionResult(
    CollectionPass& pass, const zavrik_upnp::Root& root, const Metric& metric, std::string_view action,
    const std::optional<zavrik_upnp::ActionArgument>& arg) {
  std::string key = metric.Service + "|";
  key += action;
  if (arg) key += "|" + arg->Name + "|" + util::ToText(arg->Value);
  // Read before the call: the entry's age counts from the request.
  const CacheWant want{clock(), metric.CacheEntryTTL, &pass.budget};

  auto found = upnpCache.Get(key, want, [&]() -> util::Expected<zavrik_upnp::Result> {
    auto service = root.Services.find(metric.Service);
    if (service == root.Services.end()) return util::Fail("service " + metric.Service + " not found");
    auto a = service->second->Actions.find(action);
    if (a == service->second->Actions.end()) {
      return util::Fail("action " + std::string(action) + " not found in service " + metric.Service);
    }
    return a->second.Call(arg, &pass.budget);
  });
  if (!found) return std::unexpected(std::move(found.error()));
  if (!found->result) return util::Fail(std::string(action) + ": " + pass.Refusal());
  // Note the crossed names: a fetch counts on results_cached, a reuse on
  // results_loaded.
  (found->loaded ? counters.collectUpnpResultsCached : counters.collectUpnpResultsLoaded)->Inc();
  return std::move(found->result);
}

void ZavrikCollector::reportMetric(metrics::SampleSink& sink, const Metric& metric, const zavrik_upnp::Result& result,
                                   DupCache& dupCache) {
  const std::string where = metric.Service + "." + metric.Action;
  auto found = result.find(metric.Result);
  if (found == result.end()) {
    console.Line(where + " has no result " + metric.Result);
    counters.collectErrors->Inc();
    return;
  }
  double value;
  const util::Value& v = found->second;
  if (const bool* b = std::get_if<bool>(&v)) {
    value = *b ? 1 : 0;
  } else if (const std::uint64_t* u = std::get_if<std::uint64_t>(&v)) {
    value = static_cast<double>(*u);
  } else if (const std::string* s = std::get_if<std::string>(&v)) {
    value = textValue(*s, metric.OkValue);
  } else {
    console.Line("unknown type " + util::ToText(v));
    counters.collectErrors->Inc();
    return;
  }

  std::vector<std::string> labelValues = buildLabelValues(
      metric.PromDesc.VarLabels,
      [&](const std::string& name) -> std::optional<std::string> {
        auto label = result.find(name);
        if (label == result.end()) return std::nullopt;
        return util::ToText(label->second);
      },
      where + " has no resul for label ");
  reportSample(sink, metric.PromDesc, *metric.Desc, metric.MetricType, value, std::move(labelValues), where,
               *counters.collectErrors, dupCache);
}

void ZavrikCollector::reportSample(metrics::SampleSink& sink, const JSONPromDesc& promDesc, const metrics::Desc& desc,
                                   metrics::ValueType type, double value, std::vector<std::string> labelValues,
                                   const std::string& where, metrics::Counter& duplicates, DupCache& dupCache) {
  std::string key = sampleKey(promDesc.FqName, promDesc.fixedLabelValues, labelValues);
  if (dupCache.contains(key)) {
    // The label values are the router's texts.
    console.Line(where + " reported before as: " + util::OutsideText(key));
    duplicates.Inc();
    return;
  }
  dupCache.insert(std::move(key));
  // A refused sample keeps its key: a later one with the same key is still
  // a duplicate.
  auto sample = metrics::NewConstSample(desc, type, value, std::move(labelValues));
  if (!sample) {
    console.Line("Error creating metric " + where + ": " + sample.error().message);
    return;
  }
  sink.Collect(std::move(*sample));
}

}  // namespace exporter
