// The cold path of a pass: with more than one request to the router at once
// allowed (concurrency_), the TR-064 results the pass is going to read and
// the cache has never held (first loads; an expired result is loaded by the
// pass as before) are loaded before the pass reports, that many at a time:
// first the calls without an index and the providers of counts, then the
// index calls their counts ask for. The pass then reads them from
// the cache in file order, as it reads results loaded by other passes.
//
// The helpers look results up as passes of their own (each its budget with
// the pass's deadline); what they learn of the router is the pass's too: a
// time-out spends its budget, refused credentials stop its TR-064 calls.
// They print and count nothing: the pass reports each failure (remembered
// by the cache, or met again) and counts a result a helper fetched as
// fetched.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exporter/definitions.h"
#include "exporter/zavrik_collector.h"
#include "util/number.h"
#include "util/thread_start.h"
#include "util/value.h"

namespace exporter {
namespace {

struct Call {
  const PreparedMetric* metric;
  std::string_view action;
  std::string_view key_prefix;
  std::optional<zavrik_upnp::ActionArgument> arg;
};

}  // namespace

void ZavrikCollector::LoadAhead(CollectionPass& pass, const zavrik_upnp::Root& root) {
  std::vector<Call> calls;
  std::string key;
  const auto add = [&](Call call) {
    key.assign(call.key_prefix);
    if (call.arg) util::AppendText(key, call.arg->Value);
    if (!upnpCache_.Holds(key)) calls.push_back(std::move(call));
  };
  const auto run = [&] {
    const std::size_t helpers = std::min(concurrency_, calls.size());
    std::vector<CollectionPass> own;
    own.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
      own.emplace_back(pass.budget.deadline(), 0, 0, upnpCache_.Read(), luaCache_.Read());
      own.back().loaded_ahead.emplace();
    }
    std::atomic<std::size_t> next{0};
    const auto work = [&](CollectionPass& p) {
      for (std::size_t i; !p.budget.Spent() && !p.credentialsRefused && (i = next++) < calls.size();) {
        (void)getActionResult(p, root, *calls[i].metric, calls[i].action, calls[i].key_prefix, calls[i].arg);
      }
    };
    // The first call alone: the router's digest challenge is known before
    // the others go, instead of each of them drawing one.
    if (helpers > 0 && next.load() == 0) {
      next = 1;
      (void)getActionResult(own[0], root, *calls[0].metric, calls[0].action, calls[0].key_prefix, calls[0].arg);
    }
    {
      std::vector<std::jthread> threads;  // joined when they go
      for (std::size_t i = 1; i < helpers; ++i) {
        util::Expected<std::jthread> t = util::StartThread([&, i] { work(own[i]); });
        if (!t) {
          // Fewer at once: the started ones and this thread do the rest.
          pass.console->Line("cannot start a thread for the first loads: " + t.error().message + " (" +
                                 std::to_string(i) + " of " + std::to_string(helpers) + " at once)",
                             Console::Level::kWarning);
          break;
        }
        threads.push_back(std::move(*t));
      }
      if (helpers > 0) work(own[0]);
    }
    for (CollectionPass& p : own) {
      if (p.budget.TimedOut() && !pass.budget.TimedOut()) pass.budget.NoteTimeout();
      if (p.credentialsRefused && !pass.credentialsRefused) pass.credentialsRefused = p.credentialsRefused;
      for (std::string& key : *p.loaded_ahead) pass.fetched_ahead.insert(std::move(key));
    }
    calls.clear();
  };

  for (const PreparedMetric& m : *pass.defs->metrics) {
    if (!m.ActionArgument) {
      add({&m, m.Action, m.callKeyPrefix, std::nullopt});
    } else if (!m.ActionArgument->ProviderAction.empty()) {
      add({&m, m.ActionArgument->ProviderAction, m.providerKey, std::nullopt});
    } else if (!m.ActionArgument->IsIndex) {
      add({&m, m.Action, m.callKeyPrefix, zavrik_upnp::ActionArgument{m.ActionArgument->Name, m.ActionArgument->Value}});
    }
  }
  run();
  if (pass.budget.Spent() || pass.credentialsRefused) return;

  // The calls that need a provider's result or a count, found as the pass
  // will find them.
  CollectionPass look(pass.budget.deadline(), 0, 0, upnpCache_.Read(), luaCache_.Read());
  look.loaded_ahead.emplace();
  for (const PreparedMetric& m : *pass.defs->metrics) {
    if (!m.ActionArgument) continue;
    const ActionArg& a = *m.ActionArgument;
    util::Value value = a.Value;
    if (!a.ProviderAction.empty()) {
      auto provider = getActionResult(look, root, m, a.ProviderAction, m.providerKey, std::nullopt);
      if (!provider) continue;
      const util::Value* provided = (*provider)->Find(a.Value);
      if (provided == nullptr) continue;
      value = *provided;
    }
    if (!a.IsIndex) {
      if (!a.ProviderAction.empty()) add({&m, m.Action, m.callKeyPrefix, zavrik_upnp::ActionArgument{a.Name, value}});
      continue;
    }
    util::Expected<std::int64_t> count = util::ParseInt64(util::ToText(value));
    if (!count || *count > kMaxIndexCount) continue;
    for (std::int64_t i = 0; i < *count; ++i) {
      add({&m, m.Action, m.callKeyPrefix, zavrik_upnp::ActionArgument{a.Name, util::Value(i)}});
    }
  }
  for (std::string& key : *look.loaded_ahead) pass.fetched_ahead.insert(std::move(key));
  run();
}

}  // namespace exporter
