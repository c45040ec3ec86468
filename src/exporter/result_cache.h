// A process-wide cache of loaded results keyed by text, shared by all
// collection passes: the TR-064 action results (upnpCache) and the decoded
// Lua pages (luaCache). Entries are created on the first lookup that can
// load and never removed; expiry and Drop only clear an entry's result.
//
// A failed load is remembered for kRetryPause seconds: lookups in that time
// get the same failure without asking the router again, so a failing
// router is asked at most once per key in that time however often it is
// scraped. Loads cut short by the caller's own budget (its deadline, or a
// router time-out earlier in its pass) are not remembered: they say
// nothing about the router.
//
// Overlapping passes. The map is under a short lock, taken only to find or
// create an entry. Each entry has a lock of its own, mu, held only to read
// or change the entry's fields, never across a load, so a pass that finds
// its result cached never waits for a load, and passes on other keys never
// wait at all. A key is loaded by one caller at a time (loading): a caller
// that needs a key being loaded waits for that load and shares its
// outcome, the result or the failure, but never beyond its own deadline.
// A load never looks up another key, so no pass waits for one key while
// loading another and there is no deadlock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/request_budget.h"
#include "util/error.h"

namespace exporter {

template <class T>
struct CacheEntry {
  std::int64_t Timestamp = 0;       // clock of the load that gave Result, whole seconds; 0 when new
  std::shared_ptr<const T> Result;  // absent: no usable result
};

// How one lookup may be served.
struct CacheWant {
  std::int64_t now = 0;  // the caller's clock reading, whole seconds
  std::int64_t ttl = 0;  // a result older than this is not used
  // The router budget of the caller's pass, if any: with the budget spent
  // the lookup loads nothing and waits for nobody; its deadline bounds the
  // wait for another caller's load.
  net::RequestBudget* budget = nullptr;
  // False: only a held result or a remembered failure; nothing is loaded.
  bool mayLoad = true;
};

template <class T>
class ResultCache {
 public:
  // Seconds for which a failed load is remembered.
  static constexpr std::int64_t kRetryPause = 5;

  // One key's entry and its state; lives as long as the cache.
  class Slot {
    friend class ResultCache;
    struct Failure {
      util::Error error;
      std::int64_t at;  // clock reading of the failed load
      bool timedOut;    // the router did not answer in time
    };
    std::mutex mu;
    std::condition_variable loaded;      // a load ended
    CacheEntry<T> entry;                 // guarded by mu
    bool loading = false;                // a caller is loading the key; guarded by mu
    std::uint64_t loads = 0;             // loads ended; guarded by mu
    std::optional<Failure> failure;      // of the last load, when it failed; guarded by mu
  };

  struct Found {
    // Null when nothing was loaded because the lookup might not load
    // (want.mayLoad, a spent budget) or its deadline passed while it waited.
    std::shared_ptr<const T> result;
    bool loaded = false;  // fetched by this call, not taken from the cache
    Slot* slot = nullptr;
  };

  // The result held for key, unless it is more than want.ttl seconds older
  // than want.now: then it is cleared (an entry exactly ttl old is still
  // used). Else a failure remembered from less than kRetryPause seconds
  // before. Else, when the lookup may load, load() (returning
  // util::Expected<T>) fetches it; a success is stored with Timestamp =
  // want.now, a failure keeps the old Timestamp.
  template <class Load>
  util::Expected<Found> Get(std::string_view key, const CacheWant& want, Load&& load) {
    net::RequestBudget* const budget = want.budget;
    Slot* slot = Find(key);
    if (slot == nullptr) {
      // A lookup that cannot load leaves no entry behind.
      if (!want.mayLoad || (budget != nullptr && budget->Spent())) return Found{};
      slot = &Lookup(key);
    }
    std::unique_lock lock(slot->mu);
    const std::uint64_t seen = slot->loads;
    for (;;) {
      if (std::optional<Found> hit = Usable(*slot, want.now, want.ttl)) return *hit;
      if (const auto& f = slot->failure; f && (slot->loads != seen || want.now - f->at < kRetryPause)) {
        // A time-out this caller waited for is one in its own pass too.
        if (slot->loads != seen && f->timedOut && budget != nullptr) budget->NoteTimeout();
        return std::unexpected(f->error);
      }
      if (!want.mayLoad || (budget != nullptr && budget->Spent())) return Found{nullptr, false, slot};
      if (!slot->loading) break;
      if (budget != nullptr && budget->deadline()) {
        slot->loaded.wait_until(lock, *budget->deadline());
      } else {
        slot->loaded.wait(lock);
      }
    }
    slot->loading = true;
    lock.unlock();
    const std::uint64_t cutsBefore = budget != nullptr ? budget->Cuts() : 0;
    const bool timedOutBefore = budget != nullptr && budget->TimedOut();
    util::Expected<T> fetched = load();
    lock.lock();
    slot->loading = false;
    ++slot->loads;
    slot->loaded.notify_all();
    if (fetched) {
      slot->failure.reset();
      slot->entry.Timestamp = want.now;
      slot->entry.Result = std::make_shared<const T>(std::move(*fetched));
      return Found{slot->entry.Result, true, slot};
    }
    if (budget != nullptr && budget->Cuts() != cutsBefore) {
      // Not the router's verdict: waiting callers load for themselves.
      slot->failure.reset();
    } else {
      const bool timedOut = budget != nullptr && !timedOutBefore && budget->TimedOut();
      slot->failure = typename Slot::Failure{fetched.error(), want.now, timedOut};
    }
    return std::unexpected(std::move(fetched.error()));
  }

  // Clears the slot's result if it is still result, so that a newer one
  // stored meanwhile by another pass stays.
  void Drop(Slot& slot, const std::shared_ptr<const T>& result) {
    std::lock_guard lock(slot.mu);
    if (slot.entry.Result == result) slot.entry.Result.reset();
  }

  // A copy of the entry of key, if there is one.
  std::optional<CacheEntry<T>> Peek(std::string_view key) const {
    Slot* slot = Find(key);
    if (slot == nullptr) return std::nullopt;
    std::lock_guard lock(slot->mu);
    return slot->entry;
  }

  std::size_t size() const {
    std::lock_guard lock(mapMu_);
    return slots_.size();
  }

 private:
  Slot& Lookup(std::string_view key) {
    std::lock_guard lock(mapMu_);
    auto it = slots_.find(key);
    if (it == slots_.end()) it = slots_.emplace(std::string(key), std::make_unique<Slot>()).first;
    return *it->second;
  }

  Slot* Find(std::string_view key) const {
    std::lock_guard lock(mapMu_);
    auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : it->second.get();
  }

  // Under slot.mu: the held result if it is not expired; an expired one is
  // cleared.
  static std::optional<Found> Usable(Slot& slot, std::int64_t now, std::int64_t ttl) {
    CacheEntry<T>& e = slot.entry;
    if (e.Result && now - e.Timestamp > ttl) e.Result.reset();
    if (!e.Result) return std::nullopt;
    return Found{e.Result, false, &slot};
  }

  mutable std::mutex mapMu_;
  std::map<std::string, std::unique_ptr<Slot>, std::less<>> slots_;  // guarded by mapMu_
};

}  // namespace exporter
