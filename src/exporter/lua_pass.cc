// The Lua side of the collector: the pass over the Lua definitions, the last
// step of every collection pass when Lua collection is enabled.
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>

#include "exporter/definitions.h"
#include "exporter/label_values.h"
#include "exporter/pass_trace.h"
#include "exporter/zavrik_collector.h"
#include "zavrik_lua/extract.h"
#include "zavrik_lua/load.h"

namespace exporter {

void ZavrikCollector::collectLua(metrics::SampleSink& sink, CollectionPass& pass) {
  const RouterDefinitions& defs = *pass.defs;
  if (defs.luaMetrics == nullptr || !luaSession_) return;
  // One reading for the whole Lua pass.
  const std::int64_t now = deps_.clock();
  std::span<const zavrik_lua::LabelRename> renames;
  if (defs.labelRenames) renames = *defs.labelRenames;

  for (const PreparedLuaMetric& metric : *defs.luaMetrics) {
    std::string& key = pass.key;
    key.assign(metric.Path).append("_").append(metric.Params);
    // The refresh counts where a fetch counts.
    const auto make_refresh = [this, page = metric.LuaPage] {
      return [this, page](net::RequestBudget& budget) {
        util::Expected<zavrik_lua::JsonHash> hash = LoadLuaPage(budget, page);
        if (hash) deps_.counters.collectLuaResultsLoaded->Inc();
        return hash;
      };
    };
    if (pass.trace != nullptr) {
      pass.trace->Begin(metric.PromDesc.FqName + ": " + metric.Path + "?" + metric.Params + " " + metric.ResultPath +
                        " -> " + metric.ResultKey);
    }
    bool asked = false;
    const auto started =
        pass.trace != nullptr ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    std::int64_t failed_at = -1;  // a debug view's: when a remembered failure failed
    auto found = luaCache_.Get(pass.luaReader, key,
                               CacheWant{now, metric.CacheEntryTTL, &pass.budget, true,
                                         pass.trace != nullptr ? &failed_at : nullptr},
                              [&] {
                                asked = true;
                                return LoadLuaPage(pass.budget, metric.LuaPage);
                              },
                              make_refresh);
    if (pass.trace != nullptr) RecordLookup(*pass.trace, key, found, now, asked, failed_at, started, pass.Refusal());
    if (!found || found->result == nullptr) {
      pass.console->Line("Error loading " + metric.Path + " for " + metric.ResultPath + "." + metric.ResultKey + ": " +
                       (found ? pass.Refusal() : found.error().message),
                   Console::Level::kWarning);
      ++pass.tally.luaCollectErrors;
      continue;
    }
    // The reverse of the TR-064 pairing: a reuse counts on results_cached,
    // a fetch on results_loaded.
    ++(found->loaded() ? pass.tally.luaFetched : pass.tally.luaReused);

    auto values = zavrik_lua::GetMetrics(renames, *found->result, metric.LuaMetricDef);
    if (!values) {
      pass.console->Line("Error getting metric values for " + metric.ResultPath + "." + metric.ResultKey + ": " +
                       values.error().message,
                   Console::Level::kWarning);
      ++pass.tally.luaCollectErrors;
      // The page loads again the next time any definition needs it.
      luaCache_.Drop(pass.luaReader, key, found->result);
      continue;
    }
    for (const zavrik_lua::LuaMetricValue& value : *values) reportLuaMetric(sink, pass, metric, value);
  }
}

util::Expected<zavrik_lua::JsonHash> ZavrikCollector::LoadLuaPage(net::RequestBudget& budget,
                                                                   const zavrik_lua::LuaPage& page) {
  // The session serves one page load (and its login) at a time; a pass
  // waits for another's only until its deadline.
  std::unique_lock lock(luaSessionMu_, std::defer_lock);
  if (!budget.deadline()) {
    lock.lock();
  } else if (!lock.try_lock_until(*budget.deadline())) {
    budget.NoteCut();
    return util::Fail(Refusal(budget));
  }
  const std::uint64_t cuts = budget.Cuts();
  util::Expected<std::string> body = zavrik_lua::LoadData(http_, *luaSession_, page, &budget);
  // The next load logs in anew, unless this one only ran out of time.
  if (!body && budget.Cuts() == cuts) luaSession_->SID.clear();
  lock.unlock();
  if (!body) return std::unexpected(std::move(body.error()));
  return zavrik_lua::ParseJSON(*body);
}

void ZavrikCollector::reportLuaMetric(metrics::SampleSink& sink, CollectionPass& pass, const PreparedLuaMetric& metric,
                                      const zavrik_lua::LuaMetricValue& value) {
  const Where where{metric.ResultPath, metric.ResultKey};
  pass.labels.Build(
      metric.sampleKeyPrefix, metric.labelReads, gateway_,
      [&](const LabelRead& read, std::string& out) {
        auto label = value.Labels.find(read.name.name);
        if (label == value.Labels.end()) return false;
        out += label->second;
        return true;
      },
      [&] { return where.Text() + " from " + metric.Path + "?" + metric.Params + " has no resul for label "; },
      *pass.console);
  // Lua descriptors are not announced, so an invalid one shows here, at
  // every pass.
  ReportSample(sink, pass, *metric.Desc, metric.MetricType, Scaled(metric, value.Value), where,
               pass.tally.luaCollectErrors);
}

}  // namespace exporter
