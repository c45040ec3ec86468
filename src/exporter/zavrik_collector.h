// The collector of one router, which the metrics registry asks for
// samples: built from the router's settings (router.h: base URL, HTTP
// client, account, definitions) and its dependencies (CollectorDeps), it
// holds the router's TR-064 client, the Lua session and label renames when
// Lua collection is enabled, the caches, and the router's TR-064 model once
// loaded; all of it private, read through accessors.
//
// Every scrape runs one collection pass (Collect): the TR-064 definitions in
// file order, each result taken from upnpCache or from the router, then,
// with Lua enabled, the Lua pass over luaCache. Failures are message lines
// on the console and increments of the self-metric counters; no failure
// ends a pass.
//
// A pass is bounded: the gathering's deadline (the scrape timeout) limits
// every router request of the pass and every wait for another pass's load,
// and once the router has timed out in a pass, or the deadline has passed,
// the pass asks the router nothing more: each remaining uncached result is
// a failure line of its own ("...: not sent: ..."). Likewise, once the
// router has refused fresh TR-064 credentials, the pass's remaining TR-064
// calls fail with the same reason without a request. Cached results are
// still reported. A failed page load makes the next one log in anew; a
// page whose values cannot be extracted is loaded again when next needed.
//
// Threads: the background loader (LoadServices), any number of
// overlapping passes, and the router's refresher (its strand of the
// program's refresh pool), which fetches cached results again before their
// lifetimes end (result_cache.h) and counts a completed refresh where a
// pass counts a fetch. The collector's own lock
// guards only Root, which is set once. The caches keep overlapping passes
// apart per key, and passes whose results are cached apart from
// everything; a pass counts into its own tally and adds it to the shared
// counters once, at its end. The Lua session is used under its own lock, held across
// a whole page load (login included) and taken only inside a page cache
// load, so overlapping passes never log in twice for one expiry. The
// router's digest state (its last challenge and the nonce count) belongs to
// its TR-064 client and guards itself (zavrik_upnp::DigestSession).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "exporter/clock.h"
#include "exporter/console.h"
#include "exporter/label_values.h"
#include "exporter/refresh_pool.h"
#include "exporter/result_cache.h"
#include "exporter/result_index.h"
#include "exporter/router.h"
#include "exporter/sample_keys.h"
#include "exporter/self_metrics.h"
#include "metrics/collector.h"
#include "net/http_client.h"
#include "net/request_budget.h"
#include "util/mutex.h"
#include "util/timed_lock.h"
#include "zavrik_lua/json_page.h"
#include "zavrik_lua/records.h"
#include "zavrik_upnp/description.h"
#include "zavrik_upnp/result.h"

namespace zavrik_upnp {
class Client;
class ModelCache;
}

namespace exporter {

class PassTrace;

struct PreparedMetric;
struct PreparedLuaMetric;
struct JSONPromDesc;

using upnpCacheEntry = CacheEntry<IndexedResult>;
using luaCacheEntry = CacheEntry<zavrik_lua::JsonHash>;

// The sample keys already reported in one pass.
using DupCache = SampleKeys;

// What one pass counts, added to the self-metric counters when it ends.
struct PassTally {
  std::uint64_t collectErrors = 0;
  std::uint64_t luaCollectErrors = 0;
  std::uint64_t upnpFetched = 0;  // collectUpnpResultsCached
  std::uint64_t upnpReused = 0;   // collectUpnpResultsLoaded
  std::uint64_t luaFetched = 0;   // collectLuaResultsLoaded
  std::uint64_t luaReused = 0;    // collectLuaResultsCached
};

// Why a request under budget was not sent: "not sent: ...".
inline std::string Refusal(const net::RequestBudget& budget) {
  std::optional<util::Error> spent = budget.Spent();
  return spent ? std::move(spent->message) : "not sent";
}

// The state of one collection pass, private to it.
struct CollectionPass {
  // Sized for expected_samples samples whose keys take expected_key_bytes.
  CollectionPass(std::optional<net::RequestBudget::Clock::time_point> deadline, std::size_t expected_samples,
                 std::size_t expected_key_bytes, ResultCache<IndexedResult>::Reader upnp,
                 ResultCache<zavrik_lua::JsonHash>::Reader lua)
      : dupCache(expected_samples, expected_key_bytes), budget(deadline), upnpReader(std::move(upnp)), luaReader(std::move(lua)) {}

  DupCache dupCache;
  // Every router request of the pass carries it.
  net::RequestBudget budget;
  // Results found in the caches stay valid while these live.
  ResultCache<IndexedResult>::Reader upnpReader;
  ResultCache<zavrik_lua::JsonHash>::Reader luaReader;
  PassTally tally;
  // Room to build cache keys in, and sample keys with their label values,
  // reused.
  std::string key;
  LabelValues labels;
  // Where the definition being reported found its result (0) and each
  // label (1 + i) in the last result it read: IndexedResult::Find's hints.
  std::vector<std::uint32_t> hints;
  // Set once the router has refused fresh TR-064 credentials in this pass
  // (the reason, such as "Unauthorized (401)"): the pass's further TR-064
  // calls fail with it without asking the router; the next pass tries again.
  std::optional<std::string> credentialsRefused;
  // A helper of the cold path (first_loads.cc) notes here the keys it
  // fetched; the pass counts those as fetched when it reads them.
  std::optional<std::vector<std::string>> loaded_ahead;
  std::unordered_set<std::string> fetched_ahead;
  // Where the pass's lines go: the collector's console, or for a debug
  // view a copy that also gives them to trace.
  const Console* console = nullptr;
  PassTrace* trace = nullptr;  // only for a debug view
  // The definitions the pass reads, loaded once at its start.
  std::shared_ptr<const RouterDefinitions> defs;

  // Why the pass did not ask the router for a result: "not sent: ...".
  std::string Refusal() const { return exporter::Refusal(budget); }
};

// The most calls one index definition makes in a pass; a larger count is
// an error.
inline constexpr std::int64_t kMaxIndexCount = 65536;

// What a collector is given beside its router: where its lines go, what
// it counts, its caches' clock, the pause between two failed description
// loads (shorter only in tests), the program's refresh pool, on which
// its router gets a strand for fetching results again before their
// lifetimes end (without one nothing is fetched ahead), and the program's
// models, which routers serving the same documents share (null: the
// router's model is its own).
struct CollectorDeps {
  Console console{stdout, stderr};
  SelfMetrics counters;
  SecondsClock clock = WallClockSeconds;
  std::chrono::milliseconds loadRetryInterval = std::chrono::seconds(60);
  std::shared_ptr<RefreshPool> refreshPool;
  std::shared_ptr<zavrik_upnp::ModelCache> models;
};

class ZavrikCollector final : public metrics::Collector {
 public:
  // The router of settings: its base URL, gateway label, description
  // names, HTTP client with, over it, a TR-064 client holding the account
  // and the digest state, its definitions and, with Lua, a new
  // web-interface session that has not logged in yet.
  ZavrikCollector(const RouterSettings& settings, CollectorDeps deps);

  const std::string& URL() const { return url_; }          // gateway-url exactly as given
  const std::string& Gateway() const { return gateway_; }  // its host: the value of the "gateway" label
  // Present exactly when Lua is enabled, as are the label renames.
  const std::shared_ptr<zavrik_lua::LuaSession>& LuaSession() const { return luaSession_; }
  // The prepared definitions (read-only, never null); the Lua ones and the
  // renames are null when Lua is disabled. A pass reads them once at its
  // start, so one that runs while they are replaced ends on the old ones.
  std::shared_ptr<const RouterDefinitions> Definitions() const { return definitions_.load(std::memory_order_acquire); }
  // Replaces the definitions for the passes that start from now on (a
  // reload that keeps this router). The router's state stays: its loaded
  // descriptions, the digest challenge, the web-interface session and the
  // cached results, whose keys name the call, so that a definition that
  // stays finds its results again. Lua ones are dropped when Lua is
  // disabled for this router.
  void SetDefinitions(RouterDefinitions definitions);
  // Whether other was built for this router exactly: the same URLs,
  // gateway label, description names, concurrency, Lua on or off, account
  // and HTTP client options (CA included); the definitions may differ.
  // Only such a router keeps its state across a reload.
  bool SameRouter(const ZavrikCollector& other) const;
  const SelfMetrics& counters() const { return deps_.counters; }
  std::chrono::milliseconds loadRetryInterval() const { return deps_.loadRetryInterval; }

  // Results fetched ahead on refresher_; shared by every pass.
  const ResultCache<IndexedResult>& upnpCache() const { return upnpCache_; }
  const ResultCache<zavrik_lua::JsonHash>& luaCache() const { return luaCache_; }

  // Loads the router's descriptions, retrying after loadRetryInterval
  // ("cannot load services: ..."), until they load ("services loaded");
  // then publishes Root. Blocks until then.
  void LoadServices();
  // One attempt of LoadServices: true once Root is published.
  bool TryLoadServices();
  // One attempt, its failure not printed: the one-shot collection ends
  // with it.
  util::Status LoadServicesOnce();

  // Announces the descriptor of every TR-064 definition, in file order.
  void Describe(metrics::DescSink& sink) override;
  // One collection pass; nothing until Root is set. Collect has no
  // deadline.
  void Collect(metrics::SampleSink& sink) override { CollectWithin(sink, {}); }
  void CollectWithin(metrics::SampleSink& sink, const metrics::GatherOptions& options) override;

  // Root under the lock: absent until the descriptions are loaded, then
  // never changed.
  std::shared_ptr<const zavrik_upnp::Root> GetRoot() const {
    util::MutexLock lock(mu_);
    return Root;
  }
  void SetRoot(std::shared_ptr<const zavrik_upnp::Root> root) {
    util::MutexLock lock(mu_);
    Root = std::move(root);
  }

 private:
  // Where a report names its definition: first "." second.
  struct Where {
    std::string_view first, second;
    std::string Text() const;
  };

  // The result of action (of the definition's service) with arg, through
  // upnpCache under the definition's lifetime; valid while the pass lasts.
  // Its cache key is key_prefix (the definition's prepared one for action),
  // followed by arg's value text when there is an arg.
  util::Expected<const IndexedResult*> getActionResult(CollectionPass& pass, const zavrik_upnp::Root& root,
                                                       const PreparedMetric& metric, std::string_view action,
                                                       std::string_view key_prefix,
                                                       const std::optional<zavrik_upnp::ActionArgument>& arg);
  // One TR-064 definition (all its indices).
  void CollectMetric(metrics::SampleSink& sink, CollectionPass& pass, const zavrik_upnp::Root& root,
                     const PreparedMetric& metric);
  void reportMetric(metrics::SampleSink& sink, CollectionPass& pass, const PreparedMetric& metric,
                    const IndexedResult& result);

  // The end of both reports, once pass.labels holds the sample's label
  // values and key: the duplicate check (counted on duplicates), sample
  // creation and hand-over.
  void ReportSample(metrics::SampleSink& sink, CollectionPass& pass, const metrics::Desc& desc,
                    metrics::ValueType type, double value, const Where& where, std::uint64_t& duplicates);

  // The cold path (first_loads.cc): with concurrency_ above 1, the TR-064
  // results the pass is going to read and the cache does not hold are
  // loaded first, that many at a time.
  void LoadAhead(CollectionPass& pass, const zavrik_upnp::Root& root);

  // The Lua pass (lua_pass.cc).
  void collectLua(metrics::SampleSink& sink, CollectionPass& pass);
  void reportLuaMetric(metrics::SampleSink& sink, CollectionPass& pass, const PreparedLuaMetric& metric,
                       const zavrik_lua::LuaMetricValue& value);
  // One page through the Lua session, within budget.
  util::Expected<zavrik_lua::JsonHash> LoadLuaPage(net::RequestBudget& budget, const zavrik_lua::LuaPage& page);

  // Adds what the pass counted to the counters.
  void AddTally(const PassTally& tally);

  const std::string url_;
  const std::string gateway_;
  const zavrik_upnp::DescriptionNames descriptions_;  // loaded below url_
  const std::size_t concurrency_;  // router requests at once on the cold path
  std::atomic<bool> cold_{true};     // the last pass fetched or failed something
  const net::HttpClient http_;
  const std::shared_ptr<const net::Credentials> credentials_;
  const std::shared_ptr<zavrik_upnp::Client> tr64Client_;
  const std::shared_ptr<zavrik_lua::LuaSession> luaSession_;
  std::atomic<std::shared_ptr<const RouterDefinitions>> definitions_;
  const CollectorDeps deps_;

  mutable util::Mutex mu_;
  std::shared_ptr<const zavrik_upnp::Root> Root GUARDED_BY(mu_);
  // Held across every use of *LuaSession; a pass waits for it only until
  // its deadline.
  util::TimedLock luaSessionMu_;
  // Samples of the last pass and the bytes of their keys, to size the
  // next one's duplicate set.
  std::atomic<std::size_t> lastSamples_{0};
  std::atomic<std::size_t> lastKeyBytes_{0};
  ResultCache<IndexedResult> upnpCache_{deps_.refreshPool != nullptr ? &refresher_ : nullptr, deps_.clock};
  ResultCache<zavrik_lua::JsonHash> luaCache_{deps_.refreshPool != nullptr ? &refresher_ : nullptr, deps_.clock};
  // The router's strand of background refreshes, one at a time; last, so
  // that it is stopped before what its tasks use goes.
  Refresher refresher_{deps_.refreshPool};
};

}  // namespace exporter
