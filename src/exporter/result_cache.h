// A process-wide cache of loaded results keyed by text, shared by all
// collection passes: the TR-064 action results (upnpCache) and the decoded
// Lua pages (luaCache). Entries are created on first lookup and never
// removed; expiry and Drop only clear an entry's result.
//
// Overlapping passes. The map is under a short lock, taken only to find or
// create an entry. Each entry has two locks of its own:
//   - loadMu, held across the whole load of its key, so a key is loaded at
//     most once at a time: a pass that needs a key being loaded waits for
//     that load and shares its outcome, the result or the failure;
//   - mu, held only to read or change the entry's fields, never across a
//     load, so a pass that finds its result cached never waits for a load,
//     and passes on other keys never wait at all.
// Lock order: loadMu, then whatever the load takes (the Lua session's
// lock); mu and the map lock are innermost and never held while taking
// another. A load never looks up another key, so no pass holds two
// entries' loadMu at once and there is no deadlock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"

namespace exporter {

template <class T>
struct CacheEntry {
  std::int64_t Timestamp = 0;       // clock of the load that gave Result, whole seconds; 0 when new
  std::shared_ptr<const T> Result;  // absent: no usable result
};

template <class T>
class ResultCache {
 public:
  // One key's entry and its locks; lives as long as the cache.
  class Slot {
    friend class ResultCache;
    std::mutex loadMu;
    std::mutex mu;
    CacheEntry<T> entry;                 // guarded by mu
    std::uint64_t loads = 0;             // finished loads; guarded by mu
    std::optional<util::Error> failure;  // of the last load, when it failed; guarded by mu
  };

  struct Found {
    std::shared_ptr<const T> result;
    bool loaded = false;  // fetched by this call, not taken from the cache
    Slot* slot = nullptr;
  };

  // The result held for key, unless it is more than ttl seconds older than
  // now: then it is cleared (an entry exactly ttl old is still used).
  // Without a result, load() (returning util::Expected<T>) fetches it, and
  // a success is stored with Timestamp = now. A failure stores nothing and
  // keeps the old Timestamp, so the next lookup loads again.
  template <class Load>
  util::Expected<Found> Get(std::string_view key, std::int64_t now, std::int64_t ttl, Load&& load) {
    Slot& slot = Lookup(key);
    std::uint64_t seen;
    {
      std::lock_guard lock(slot.mu);
      if (std::optional<Found> hit = Usable(slot, now, ttl)) return *hit;
      seen = slot.loads;
    }
    std::lock_guard loading(slot.loadMu);
    {
      std::lock_guard lock(slot.mu);
      // A load that finished while this call waited is shared.
      if (std::optional<Found> hit = Usable(slot, now, ttl)) return *hit;
      if (slot.loads != seen && slot.failure) return std::unexpected(*slot.failure);
    }
    util::Expected<T> fetched = load();
    std::lock_guard lock(slot.mu);
    ++slot.loads;
    if (!fetched) {
      slot.failure = fetched.error();
      return std::unexpected(std::move(fetched.error()));
    }
    slot.failure.reset();
    slot.entry.Timestamp = now;
    slot.entry.Result = std::make_shared<const T>(std::move(*fetched));
    return Found{slot.entry.Result, true, &slot};
  }

  // Clears the slot's result if it is still result, so that a newer one
  // stored meanwhile by another pass stays.
  void Drop(Slot& slot, const std::shared_ptr<const T>& result) {
    std::lock_guard lock(slot.mu);
    if (slot.entry.Result == result) slot.entry.Result.reset();
  }

  // A copy of the entry of key, if there is one.
  std::optional<CacheEntry<T>> Peek(std::string_view key) const {
    Slot* slot = nullptr;
    {
      std::lock_guard lock(mapMu_);
      auto it = slots_.find(key);
      if (it == slots_.end()) return std::nullopt;
      slot = it->second.get();
    }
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
