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
// Overlapping passes. A lookup that finds a usable result, or a failure
// still remembered, takes no lock and writes no shared memory: the key's
// entry is found in a table that readers probe without a lock, and its
// state is an immutable record published through an atomic pointer. A
// pass reads under a Reader (an epoch pin, util/epochs.h) for its whole
// length, so the records and results it found stay valid until it ends;
// replaced ones are freed once no pass that could see them is left.
// Everything else, creating an entry and loading, clearing or dropping its
// result, happens under the entry's own lock, mu, never held across a load.
// A key is loaded by one caller at a time (loading): a caller that needs a
// key being loaded waits for that load and shares its outcome, the result
// or the failure, but never beyond its own deadline. A load never looks up
// another key, so no pass waits for one key while loading another and
// there is no deadlock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/request_budget.h"
#include "util/epochs.h"
#include "util/error.h"
#include "util/text_hash.h"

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

  class Slot;

  // What a pass holds while it looks results up and uses them.
  class Reader {
   public:
    Reader() = default;

   private:
    friend class ResultCache;
    explicit Reader(util::Epochs& epochs) : pin_(epochs) {}
    util::Epochs::Pin pin_;
  };
  Reader Read() { return Reader(epochs_); }

  struct Found {
    // Valid while the Reader of the lookup lives. Null when nothing was
    // loaded because the lookup might not load (want.mayLoad, a spent
    // budget) or its deadline passed while it waited.
    const T* result = nullptr;
    bool loaded = false;  // fetched by this call, not taken from the cache
    Slot* slot = nullptr;
  };

  ResultCache() = default;
  ResultCache(const ResultCache&) = delete;
  ResultCache& operator=(const ResultCache&) = delete;

  // The result held for key, unless it is more than want.ttl seconds older
  // than want.now: then it is cleared (an entry exactly ttl old is still
  // used). Else a failure remembered from less than kRetryPause seconds
  // before. Else, when the lookup may load, load() (returning
  // util::Expected<T>) fetches it; a success is stored with Timestamp =
  // want.now, a failure keeps the old Timestamp.
  template <class Load>
  util::Expected<Found> Get(const Reader& reader, std::string_view key, const CacheWant& want, Load&& load) {
    (void)reader;  // what it pins keeps the records read here alive
    const std::size_t hash = util::HashText(key);
    Slot* slot = table_.Find(key, hash);
    if (slot != nullptr) {
      // Without a lock: the published record.
      const State& s = *slot->state.load(std::memory_order_acquire);
      if (s.result && want.now - s.timestamp <= want.ttl) return Found{s.result.get(), false, slot};
      if (s.failure && want.now - s.failure->at < kRetryPause) return std::unexpected(s.failure->error);
    } else {
      // A lookup that cannot load leaves no entry behind.
      if (!want.mayLoad || (want.budget != nullptr && want.budget->Spent())) return Found{};
      slot = &table_.Insert(key, hash);
    }
    return Slow(*slot, want, std::forward<Load>(load));
  }

  // Clears the slot's result if it is still result, so that a newer one
  // stored meanwhile by another pass stays.
  void Drop(Slot& slot, const T* result) {
    std::lock_guard lock(slot.mu);
    const State& s = *slot.owned;
    if (result != nullptr && s.result.get() == result) Publish(slot, State{s.timestamp, nullptr, s.failure});
  }

  // A copy of the entry of key, if there is one.
  std::optional<CacheEntry<T>> Peek(std::string_view key) {
    Reader reader = Read();
    Slot* slot = table_.Find(key, util::HashText(key));
    if (slot == nullptr) return std::nullopt;
    std::lock_guard lock(slot->mu);
    return CacheEntry<T>{slot->owned->timestamp, slot->owned->result};
  }

  std::size_t size() const { return table_.size(); }

 private:
  struct Failure {
    util::Error error;
    std::int64_t at;  // clock reading of the failed load
    bool timedOut;    // the router did not answer in time
  };
  // One published state of an entry; never changed once published.
  struct State {
    std::int64_t timestamp = 0;
    std::shared_ptr<const T> result;
    std::optional<Failure> failure;
  };

 public:
  // One key's entry; lives as long as the cache.
  class Slot {
    friend class ResultCache;
    Slot(std::string_view k, std::size_t h) : key(k), hash(h) {
      owned = std::make_shared<const State>();
      state.store(owned.get(), std::memory_order_release);
    }
    const std::string key;
    const std::size_t hash;
    std::atomic<const State*> state;      // the record owned refers to; read by pinned readers
    std::mutex mu;
    std::condition_variable ended;        // a load ended
    std::shared_ptr<const State> owned;   // guarded by mu
    bool loading = false;                 // a caller is loading the key; guarded by mu
    std::uint64_t loads = 0;              // loads ended; guarded by mu
  };

 private:
  // Keys to slots: an open-addressing table of slot pointers that readers
  // probe without a lock. Insertions take a lock; a table half full is
  // replaced by one of twice the size, the old one retired to the epochs.
  class SlotTable {
   public:
    explicit SlotTable(util::Epochs& epochs) : epochs_(epochs) {
      current_ = std::make_shared<Table>(64);
      table_.store(current_.get(), std::memory_order_release);
    }

    // Only under a Reader.
    Slot* Find(std::string_view key, std::size_t hash) const {
      return Probe(*table_.load(std::memory_order_acquire), key, hash);
    }

    Slot& Insert(std::string_view key, std::size_t hash) {
      std::lock_guard lock(mu_);
      if (Slot* s = Probe(*current_, key, hash)) return *s;
      if (2 * (slots_.size() + 1) > current_->size) {
        auto bigger = std::make_shared<Table>(2 * current_->size);
        for (const auto& s : slots_) Place(*bigger, s.get());
        table_.store(bigger.get(), std::memory_order_release);
        std::swap(current_, bigger);
        epochs_.Retire(std::move(bigger));
      }
      slots_.push_back(std::unique_ptr<Slot>(new Slot(key, hash)));
      Place(*current_, slots_.back().get());
      return *slots_.back();
    }

    std::size_t size() const {
      std::lock_guard lock(mu_);
      return slots_.size();
    }

   private:
    struct Table {
      explicit Table(std::size_t n) : size(n), cells(std::make_unique<std::atomic<Slot*>[]>(n)) {}
      const std::size_t size;  // a power of two
      std::unique_ptr<std::atomic<Slot*>[]> cells;
    };

    static Slot* Probe(const Table& t, std::string_view key, std::size_t hash) {
      for (std::size_t i = hash & (t.size - 1);; i = (i + 1) & (t.size - 1)) {
        Slot* s = t.cells[i].load(std::memory_order_acquire);
        if (s == nullptr || (s->hash == hash && s->key == key)) return s;
      }
    }
    static void Place(Table& t, Slot* slot) {
      std::size_t i = slot->hash & (t.size - 1);
      while (t.cells[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & (t.size - 1);
      t.cells[i].store(slot, std::memory_order_release);
    }

    util::Epochs& epochs_;
    std::atomic<const Table*> table_;
    mutable std::mutex mu_;
    std::shared_ptr<Table> current_;              // guarded by mu_; table_ points to it
    std::vector<std::unique_ptr<Slot>> slots_;    // guarded by mu_
  };

  // Under slot.mu: replaces the published record; the old one is freed
  // once no reader can see it.
  void Publish(Slot& slot, State next) {
    auto fresh = std::make_shared<const State>(std::move(next));
    slot.state.store(fresh.get(), std::memory_order_release);
    std::swap(slot.owned, fresh);
    epochs_.Retire(std::move(fresh));
  }

  // Everything but a plain hit, under the slot's lock.
  template <class Load>
  util::Expected<Found> Slow(Slot& slot, const CacheWant& want, Load&& load) {
    net::RequestBudget* const budget = want.budget;
    std::unique_lock lock(slot.mu);
    const std::uint64_t seen = slot.loads;
    for (;;) {
      const State& s = *slot.owned;
      if (s.result) {
        if (want.now - s.timestamp <= want.ttl) return Found{s.result.get(), false, &slot};
        // Expired: cleared, for every definition that shares the key.
        Publish(slot, State{s.timestamp, nullptr, std::nullopt});
        continue;
      }
      if (const auto& f = s.failure; f && (slot.loads != seen || want.now - f->at < kRetryPause)) {
        // A time-out this caller waited for is one in its own pass too.
        if (slot.loads != seen && f->timedOut && budget != nullptr) budget->NoteTimeout();
        return std::unexpected(f->error);
      }
      if (!want.mayLoad || (budget != nullptr && budget->Spent())) return Found{nullptr, false, &slot};
      if (!slot.loading) break;
      if (budget != nullptr && budget->deadline()) {
        slot.ended.wait_until(lock, *budget->deadline());
      } else {
        slot.ended.wait(lock);
      }
    }
    slot.loading = true;
    lock.unlock();
    const std::uint64_t cutsBefore = budget != nullptr ? budget->Cuts() : 0;
    const bool timedOutBefore = budget != nullptr && budget->TimedOut();
    util::Expected<T> fetched = load();
    lock.lock();
    slot.loading = false;
    ++slot.loads;
    slot.ended.notify_all();
    const std::int64_t timestamp = slot.owned->timestamp;
    if (fetched) {
      Publish(slot, State{want.now, std::make_shared<const T>(std::move(*fetched)), std::nullopt});
      return Found{slot.owned->result.get(), true, &slot};
    }
    if (budget != nullptr && budget->Cuts() != cutsBefore) {
      // Not the router's verdict: waiting callers load for themselves.
      Publish(slot, State{timestamp, nullptr, std::nullopt});
    } else {
      const bool timedOut = budget != nullptr && !timedOutBefore && budget->TimedOut();
      Publish(slot, State{timestamp, nullptr, Failure{fetched.error(), want.now, timedOut}});
    }
    return std::unexpected(std::move(fetched.error()));
  }

  util::Epochs epochs_;
  SlotTable table_{epochs_};
};

}  // namespace exporter
