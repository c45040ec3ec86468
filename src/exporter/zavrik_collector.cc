// The TR-064 side of the collector: loading the descriptions, the
// descriptors, and the pass over the TR-064 definitions.
#include "exporter/zavrik_collector.h"

#include <cstdint>
#include <thread>
#include <utility>
#include <variant>

#include "exporter/definitions.h"
#include "exporter/label_values.h"
#include "exporter/pass_trace.h"
#include "util/number.h"
#include "util/quote.h"
#include "util/store_if_changed.h"
#include "util/value.h"
#include "zavrik_upnp/client.h"
#include "zavrik_upnp/model.h"

namespace exporter {
namespace {

// A text result: compared with okValue when there is one; without, a text
// of at most 20 decimal digits within 64 bits is that number (routers send
// their 64-bit counters as strings), any other text is 0, an empty one 1.
double text_value(const std::string& text, const std::string& okValue) {
  // With no okValue, "1234" gives 1234. The largest 64-bit number, 18446744073709551615, has 20
  // digits; one more than that has 20 digits too but does not parse, so it falls through to the
  // comparison and gives 0. Numbers above 2^53 are rounded by the double.
  if (okValue.empty() && !text.empty() && text.size() <= 20) {
    if (util::Expected<std::uint64_t> n = util::ParseUint64(text)) return static_cast<double>(*n);
  }
  return text == okValue ? 1 : 0;
}

// The result of action of service with arg.
util::Expected<zavrik_upnp::Result> call_action(zavrik_upnp::Client& client, const zavrik_upnp::Root& root,
                                               const std::string& service,
                                               std::string_view action,
                                               const std::optional<zavrik_upnp::ActionArgument>& arg,
                                               net::RequestBudget* budget) {
  // Both names come from the definitions, and the loaded descriptions decide whether they exist.
  // An unknown one fails here, before any request is sent.
  auto s = root.Services.find(service);
  if (s == root.Services.end()) return util::Fail("service " + service + " not found");
  auto a = s->second->Actions.find(action);
  if (a == s->second->Actions.end()) {
    return util::Fail("action " + std::string(action) + " not found in service " + service);
  }
  return client.Call(a->second, arg, budget);
}

}  // namespace

// The Lua session exists only if Lua definitions are given now, and that choice lasts for the
// collector's lifetime. A concurrency of 0 is raised to 1.
ZavrikCollector::ZavrikCollector(const RouterSettings& s, CollectorDeps deps)
    : url_(s.gatewayUrl),
      gateway_(s.gateway),
      descriptions_(s.descriptions),
      concurrency_(std::max<std::size_t>(1, s.concurrency)),
      http_(s.client),
      credentials_(s.credentials),
      tr64Client_(std::make_shared<zavrik_upnp::Client>(s.client, s.gatewayUrl, s.credentials)),
      luaSession_(s.luaMetrics != nullptr ? std::make_shared<zavrik_lua::LuaSession>(
                                                zavrik_lua::LuaSession{s.gatewayLuaUrl, s.credentials, {}, {}})
                                          : nullptr),
      deps_(std::move(deps)) {
  // Runs in the body because SetDefinitions looks at luaSession_, which must be set by then.
  SetDefinitions({s.metrics, s.luaMetrics, s.labelRenames});
}

// Replaces all definitions in one atomic store of an immutable object. A pass that is already
// running keeps the snapshot it took, so it never sees old and new definitions mixed.
void ZavrikCollector::SetDefinitions(RouterDefinitions d) {
  // Without a session nothing could run Lua definitions, so they are dropped, and the label
  // renames go with them.
  if (!luaSession_) d.luaMetrics = nullptr;
  if (!d.luaMetrics) d.labelRenames = nullptr;
  definitions_.store(std::make_shared<const RouterDefinitions>(std::move(d)), std::memory_order_release);
}

// Compares what the constructor fixed, not the definitions, which SetDefinitions can exchange on a
// live collector. Credentials and certificates are compared by content, so two collectors that
// each read the same files anew still match.
bool ZavrikCollector::SameRouter(const ZavrikCollector& o) const {
  const net::HttpClientOptions& mine = http_.Options();
  const net::HttpClientOptions& theirs = o.http_.Options();
  const bool lua = luaSession_ != nullptr;
  // The order matters for the Lua part: both sides must agree on having a session before the
  // BaseURLs are read, otherwise one of the pointers could be null.
  return o.url_ == url_ && o.gateway_ == gateway_ && o.descriptions_.gateway == descriptions_.gateway &&
         o.descriptions_.tr64 == descriptions_.tr64 && o.concurrency_ == concurrency_ &&
         (o.luaSession_ != nullptr) == lua && (!lua || o.luaSession_->BaseURL == luaSession_->BaseURL) &&
         o.credentials_->Username == credentials_->Username && o.credentials_->Password == credentials_->Password &&
         theirs.ca_pem == mine.ca_pem && theirs.connect_timeout == mine.connect_timeout &&
         theirs.request_timeout == mine.request_timeout;
}

std::string ZavrikCollector::Where::Text() const {
  std::string text;
  text.reserve(first.size() + 1 + second.size());
  return text.append(first).append(".").append(second);
}

void ZavrikCollector::LoadServices() {
  while (!TryLoadServices()) std::this_thread::sleep_for(deps_.loadRetryInterval);
}

// One attempt, with a warning line if it fails. LoadServices repeats it, with a pause after each
// failure, until one succeeds.
bool ZavrikCollector::TryLoadServices() {
  util::Status loaded = LoadServicesOnce();
  if (!loaded) deps_.console.Line("cannot load services: " + loaded.error().message, Console::Level::kWarning);
  return loaded.has_value();
}

// SetRoot is reached only after a successful load, so a failure leaves the root that was there
// before, or none.
util::Status ZavrikCollector::LoadServicesOnce() {
  util::Expected<std::shared_ptr<const zavrik_upnp::Root>> root = tr64Client_->LoadServices(descriptions_, concurrency_, deps_.models.get());
  if (!root) return std::unexpected(std::move(root.error()));
  deps_.console.Line("services loaded");
  SetRoot(std::move(*root));
  return {};
}

void ZavrikCollector::Describe(metrics::DescSink& sink) {
  // The local pointer keeps the definitions alive through the loop, even if SetDefinitions
  // replaces them meanwhile.
  const std::shared_ptr<const RouterDefinitions> defs = Definitions();
  if (defs->metrics == nullptr) return;
  for (const PreparedMetric& metric : *defs->metrics) sink.Describe(*metric.Desc);
}

void ZavrikCollector::CollectWithin(metrics::SampleSink& sink, const metrics::GatherOptions& options) {
  // Only a debug view hands in a trace.
  PassTrace* trace = options.trace != nullptr ? dynamic_cast<PassTrace*>(options.trace) : nullptr;
  // Held for the whole pass, so a root set meanwhile by LoadServicesOnce does not pull the model
  // away. Without a root the pass ends here: no Lua part, no counters and no change to cold_.
  std::shared_ptr<const zavrik_upnp::Root> root = GetRoot();
  if (!root) {
    if (trace != nullptr) trace->Note("the router's descriptions are not loaded yet: the pass gives no router samples");
    return;
  }
  // The sample count and key bytes of the last pass are handed on as sizes for this one. Relaxed
  // order is enough, as each is just a number on which no other data depends.
  CollectionPass pass(options.deadline, lastSamples_.load(std::memory_order_relaxed),
                      lastKeyBytes_.load(std::memory_order_relaxed), upnpCache_.Read(), luaCache_.Read());
  pass.defs = Definitions();
  // The samples point to its descriptors; a reload may replace it before
  // they are read.
  sink.Hold(pass.defs);
  // Declared outside the block below because pass.console points into it until the pass ends.
  std::optional<Console> traced;
  pass.console = &deps_.console;
  if (trace != nullptr) {
    pass.trace = trace;
    pass.budget.SetTrace(&trace->requests());
    pass.console = &traced.emplace(deps_.console.WithTee(trace));
  }
  if (pass.defs->metrics != nullptr) {
    // Only while something is missing: a warm pass reads the cache alone.
    // A debug view goes one request at a time, each under its definition.
    if (concurrency_ > 1 && trace == nullptr && cold_.load(std::memory_order_relaxed)) LoadAhead(pass, *root);
    for (const PreparedMetric& metric : *pass.defs->metrics) CollectMetric(sink, pass, *root, metric);
  }
  if (luaSession_) collectLua(sink, pass);
  // A pass that fetched nothing and had no errors leaves the collector warm, and the next pass
  // skips LoadAhead. One fetch or one error makes it cold again; collectErrors also includes
  // missing results and duplicate samples, not just failed calls.
  util::StoreIfChanged(cold_, pass.tally.upnpFetched > 0 || pass.tally.collectErrors > 0);
  util::StoreIfChanged(lastSamples_, pass.dupCache.size());
  util::StoreIfChanged(lastKeyBytes_, pass.dupCache.bytes());
  AddTally(pass.tally);
}

// The pass counts in plain integers and adds them to the shared counters once, at its end. A zero
// is skipped, so that counter is not touched.
void ZavrikCollector::AddTally(const PassTally& t) {
  const auto add = [](metrics::Counter& c, std::uint64_t n) {
    if (n != 0) c.Add(static_cast<double>(n));
  };
  add(*deps_.counters.collectErrors, t.collectErrors);
  add(*deps_.counters.luaCollectErrors, t.luaCollectErrors);
  // This pair is crossed, as getActionResult notes, while the Lua pair below is not: there fetched
  // goes to Loaded and reused to Cached. Keep that in mind before making the two look alike.
  add(*deps_.counters.collectUpnpResultsCached, t.upnpFetched);
  add(*deps_.counters.collectUpnpResultsLoaded, t.upnpReused);
  add(*deps_.counters.collectLuaResultsLoaded, t.luaFetched);
  add(*deps_.counters.collectLuaResultsCached, t.luaReused);
}

// Handles three forms of definition: no argument, one argument with a fixed or provided value, and
// an index that calls the action once per number. A failure is logged and counted but not
// returned, so the caller goes on with the next definition.
void ZavrikCollector::CollectMetric(metrics::SampleSink& sink, CollectionPass& pass, const zavrik_upnp::Root& root,
                                    const PreparedMetric& metric) {
  if (pass.trace != nullptr) {
    std::string what = metric.PromDesc.FqName + ": " + metric.Service + " " + metric.Action;
    if (metric.ActionArgument) what += " " + metric.ActionArgument->Name;
    pass.trace->Begin(std::move(what) + " -> " + metric.Result);
  }
  const auto fail = [&](const std::string& line) {
    pass.console->Line(line, Console::Level::kWarning);
    ++pass.tally.collectErrors;
  };
  // The fetch and the report for one argument. In the index loop a failure ends only its own
  // round; the later indexes are still tried.
  const auto call_and_report = [&](const std::optional<zavrik_upnp::ActionArgument>& arg) {
    auto result = getActionResult(pass, root, metric, metric.Action, metric.callKeyPrefix, arg);
    if (!result) return fail(result.error().message);
    reportMetric(sink, pass, metric, **result);
  };

  if (!metric.ActionArgument) return call_and_report(std::nullopt);
  const ActionArg& a = *metric.ActionArgument;
  util::Value value = a.Value;
  // With a provider action, a.Value is not the argument but the name of the result to take from
  // that action's answer. The provider goes through the same cache under its own key, so it need
  // not be asked again for each definition.
  if (!a.ProviderAction.empty()) {
    auto provRes = getActionResult(pass, root, metric, a.ProviderAction, metric.providerKey, std::nullopt);
    if (!provRes) {
      return fail("Error getting provider action " + a.ProviderAction + " result for " + metric.Service + "." +
                  metric.Action + ": " + provRes.error().message);
    }
    const util::Value* provided = (*provRes)->Find(a.Value);
    if (provided == nullptr) {
      return fail("provider action " + a.ProviderAction + " for " + metric.Service + "." + metric.Action +
                  " has no result");
    }
    value = *provided;  // with its type
  }
  if (!a.IsIndex) return call_and_report(zavrik_upnp::ActionArgument{a.Name, std::move(value)});

  // Goes through text, so a count works whether it arrives as a number or as a string of digits.
  util::Expected<std::int64_t> count = util::ParseInt64(util::ToText(value));
  if (!count) return fail(count.error().message);
  // A router (or a definition) can name any count; beyond this one the
  // pass would only fill memory and the router's log.
  if (*count > kMaxIndexCount) {
    // A count above the limit is refused as a whole; no call is made for the first kMaxIndexCount
    // entries either.
    return fail(metric.Service + "." + metric.Action + ": index count " + std::to_string(*count) +
                " is above the limit of " + std::to_string(kMaxIndexCount));
  }
  // One argument object serves all rounds and only its value changes. A count of 3 calls with 0, 1
  // and 2; a count of 0 or below makes no call and is no error.
  std::optional<zavrik_upnp::ActionArgument> arg{zavrik_upnp::ActionArgument{a.Name, util::Value(std::int64_t{0})}};
  for (std::int64_t i = 0; i < *count; ++i) {
    arg->Value = i;
    call_and_report(arg);
  }
}

util::Expected<const IndexedResult*> ZavrikCollector::getActionResult(
    CollectionPass& pass, const zavrik_upnp::Root& root, const PreparedMetric& metric, std::string_view action,
    std::string_view key_prefix, const std::optional<zavrik_upnp::ActionArgument>& arg) {
  // The buffer belongs to the pass and is overwritten by each lookup, which saves an allocation
  // per call. The argument's text follows the prefix, so index 0 and index 1 get entries of their
  // own.
  std::string& key = pass.key;
  key.assign(key_prefix);
  if (arg) util::AppendText(key, arg->Value);
  // Read before the call: the entry's age counts from the request.
  std::int64_t failed_at = -1;  // a debug view's: when a remembered failure failed
  // Once the router has refused the credentials in this pass, the fourth field is false for each
  // later lookup. This ties in with the null result handled below.
  const CacheWant want{deps_.clock(), metric.CacheEntryTTL, &pass.budget, !pass.credentialsRefused,
                       pass.trace != nullptr ? &failed_at : nullptr};

  bool asked = false;
  const auto load = [&]() -> util::Expected<IndexedResult> {
    asked = true;
    util::Expected<zavrik_upnp::Result> result = call_action(*tr64Client_, root, metric.Service, action, arg, &pass.budget);
    if (!result) {
      if (result.error().kind == util::ErrorKind::kUnauthenticated) {
        // "ACTION: reason": the reason serves the pass's other calls.
        std::string_view text = result.error().message;
        // The prefix is cut because the message for a later call puts its own action in front.
        // "GetInfo: denied" is kept as "denied", and a following GetStatus then reports
        // "GetStatus: denied".
        const std::string prefix = std::string(action) + ": ";
        if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
        pass.credentialsRefused = std::string(text);
      }
      return std::unexpected(std::move(result.error()));
    }
    return IndexedResult(std::move(*result));
  };
  // The refresh holds what it calls with; it counts where a fetch counts.
  const auto make_refresh = [&] {
    // Captures copies and shared pointers, not the caller's references, as it may run when the
    // pass, its metric and its root are gone. It still uses this for the counter, so the collector
    // must outlive it.
    return [this, client = tr64Client_, root = GetRoot(), service = metric.Service, action = std::string(action),
            arg](net::RequestBudget& budget) -> util::Expected<IndexedResult> {
      util::Expected<zavrik_upnp::Result> result = call_action(*client, *root, service, action, arg, &budget);
      if (!result) return std::unexpected(std::move(result.error()));
      // There is no pass tally to add to here, so the shared counter is raised directly.
      deps_.counters.collectUpnpResultsCached->Inc();
      return IndexedResult(std::move(*result));
    };
  };
  // The clock is read only for a debug view; an ordinary pass saves the call.
  const auto started = pass.trace != nullptr ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  auto found = upnpCache_.Get(pass.upnpReader, key, want, load, make_refresh);
  // Comes before the error return, so the trace shows failed lookups too, and before the error is
  // moved out of found.
  if (pass.trace != nullptr) RecordLookup(*pass.trace, key, found, want.now, asked, failed_at, started, pass.Refusal());
  if (!found) return std::unexpected(std::move(found.error()));
  // A lookup can succeed and still bring no result. The reason is then the router's refusal of the
  // credentials if there was one, else what pass.Refusal() gives.
  if (found->result == nullptr) {
    return util::Fail(std::string(action) + ": " + (pass.credentialsRefused ? *pass.credentialsRefused : pass.Refusal()));
  }
  // Note the crossed names: a fetch counts on results_cached, a reuse on
  // results_loaded.
  bool fetched = found->loaded();
  if (fetched && pass.loaded_ahead) pass.loaded_ahead->push_back(key);
  // A result loaded ahead is found in the cache, yet it did cost a request, so its first use
  // counts as a fetch. Erasing the key makes later uses count as reuse: three definitions sharing
  // one such key give one fetched and two reused.
  if (!fetched && !pass.fetched_ahead.empty()) fetched = pass.fetched_ahead.erase(key) > 0;
  ++(fetched ? pass.tally.upnpFetched : pass.tally.upnpReused);
  return found->result;
}

// Turns one action result into at most one sample: find the value, make it a number, build the
// labels, report. A missing result or an unsuitable type is logged, counted and skipped.
void ZavrikCollector::reportMetric(metrics::SampleSink& sink, CollectionPass& pass, const PreparedMetric& metric,
                                   const IndexedResult& result) {
  const Where where{metric.Service, metric.Action};
  const std::vector<LabelRead>& reads = metric.labelReads;
  // Slot 0 is for the value and slot 1 + i for label i. The vector only grows and is not cleared,
  // so a slot may still hold what an earlier definition left there.
  if (pass.hints.size() < 1 + reads.size()) pass.hints.resize(1 + reads.size());
  const util::Value* found = result.Find(metric.resultName, pass.hints[0]);
  if (found == nullptr) {
    pass.console->Line(where.Text() + " has no result " + metric.Result, Console::Level::kWarning);
    ++pass.tally.collectErrors;
    return;
  }
  // Three types give a number: bool as 1 or 0, an unsigned integer as itself, a string by way of
  // text_value. Whatever else the value holds ends in the "unknown type" branch, so value is set
  // whenever the code below is reached.
  double value;
  const util::Value& v = *found;
  if (const bool* b = std::get_if<bool>(&v)) {
    value = *b ? 1 : 0;
  } else if (const std::uint64_t* u = std::get_if<std::uint64_t>(&v)) {
    value = static_cast<double>(*u);
  } else if (const std::string* s = std::get_if<std::string>(&v)) {
    value = text_value(*s, metric.OkValue);
  } else {
    pass.console->Line("unknown type " + util::ToText(v), Console::Level::kWarning);
    ++pass.tally.collectErrors;
    return;
  }

  pass.labels.Build(
      metric.sampleKeyPrefix, reads, gateway_,
      [&](const LabelRead& read, std::string& out) {
        // The slot is worked out from the address of read, so read must be a reference to an
        // element of reads; a copy would give a meaningless index. The first label gets slot 1,
        // the second slot 2.
        const util::Value* label = result.Find(read.name, pass.hints[1 + (&read - reads.data())]);
        if (label == nullptr) return false;
        util::AppendText(out, *label);
        return true;
      },
      [&] { return where.Text() + " has no resul for label "; }, *pass.console);
  // Passes collectErrors as the counter for duplicates, so a sample reported twice counts as an
  // error of the TR-064 part.
  ReportSample(sink, pass, *metric.Desc, metric.MetricType, Scaled(metric, value), where, pass.tally.collectErrors);
}

// Expects pass.labels to be built for this very sample, since both the key and the label values
// are read from there. The caller chooses which counter a duplicate raises.
void ZavrikCollector::ReportSample(metrics::SampleSink& sink, CollectionPass& pass, const metrics::Desc& desc,
                                   metrics::ValueType type, double value, const Where& where,
                                   std::uint64_t& duplicates) {
  const std::string_view key = pass.labels.key();
  // The key goes in before the sample is handed on, so of two samples with one key the first wins
  // and the second is only logged and counted.
  if (!pass.dupCache.Insert(key)) {
    // The label values are the router's texts.
    pass.console->Line(where.Text() + " reported before as: " + util::OutsideText(key), Console::Level::kWarning);
    ++duplicates;
    return;
  }
  // A refused sample keeps its key: a later one with the same key is still
  // a duplicate.
  if (util::Status st = sink.Collect(desc, type, value, pass.labels.views()); !st) {
    // The refused label value is the router's, quoted but not cut.
    pass.console->Line("Error creating metric " + where.Text() + ": " + util::OutsideText(st.error().message),
                 Console::Level::kWarning);
  } else if (pass.trace != nullptr) {
    // Reached only when the sink took the sample, so the trace leaves out duplicates and refused
    // ones.
    pass.trace->Sample();
  }
}

}  // namespace exporter
