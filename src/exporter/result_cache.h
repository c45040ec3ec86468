// A router's cache of loaded results keyed by text, shared by all of its
// collection passes: each collector owns two, for the TR-064 action results
// (upnpCache) and the decoded Lua pages (luaCache).
//
// A failed load is remembered for kRetryPause seconds: lookups in that time
// get the same failure without asking the router again, so a failing
// router is asked at most once per key in that time however often it is
// scraped. Loads cut short by the caller's own budget (its deadline, or a
// router time-out earlier in its pass) are not remembered: they say
// nothing about the router.
//
// Refresh ahead. With a Refresher (the router's strand of the refresh
// pool), a key whose load came with a way to fetch it again (a Refresh) is
// fetched again shortly before its result expires, and the new result
// replaces the old one, which passes go on reading meanwhile:
// - The refresh starts in the last whole second from which its answer
//   still arrives before the end of the lifetime with a margin (the last
//   fetch's time plus kMarginMin and half that time again). The new
//   result's timestamp is that second, so with answers under about half a
//   second a key is fetched once per lifetime exactly: a result of
//   lifetime 60 loaded at second T is used up to T + 60 and fetched again
//   in second T + 60; slower answers start a second or two earlier.
// - Keys that fall due together, such as those of the first scrape,
//   loaded together, are refreshed one after another, the first as early
//   as it takes for the last to start in time (the strand's backlog).
//   Those started early keep their earlier seconds from then on, so the
//   keys spread apart once and then fall due one by one.
// A result is never used past its lifetime: a refresh that fails, or has
// not ended by then, leaves it to expire, and the next lookup loads as it
// would without refresh ahead (sharing a refresh still in flight, up to its
// deadline). A failed refresh is not remembered as a failure. A key read
// under several lifetimes lives by the shortest. A key that no lookup has
// asked for in two of its lifetimes is not refreshed any more and its
// entry is removed, so a cache nobody reads leaves the router alone.
//
// Threads. A lookup takes the table's lock shared, then the entry's own
// lock, mu, just long enough to read it; a result is handed out as a shared
// pointer, so one replaced meanwhile stays whole for whoever still reads
// it. No lock is held across a load. A key is loaded by one caller at a
// time, a refresh included (loading): a caller that needs a key being
// loaded waits for that load and shares its outcome, the result or the
// failure, but never beyond its own deadline. A load never looks up
// another key, so no pass waits for one key while loading another and
// there is no deadlock. Entries are removed only by the refresher's
// thread, never while a caller loads or waits for them.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exporter/clock.h"
#include "exporter/refresh_pool.h"
#include "net/request_budget.h"
#include "util/error.h"
#include "util/mutex.h"
#include "util/store_if_changed.h"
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
  bool may_load = true;
  // For a debug view: when set, a lookup that hands out a remembered (or
  // shared) failure stores that failure's clock reading here.
  std::int64_t* failed_at = nullptr;
};

// Where a lookup's answer came from.
enum class CacheFrom {
  kCache,   // a result held, loaded at Found::timestamp
  kLoad,    // fetched by this lookup
  kNone,    // nothing: the lookup might not load, or its deadline passed while it waited
};

template <class T>
class ResultCache {
  struct Table;

 public:
  // Seconds for which a failed load is remembered.
  static constexpr std::int64_t kRetryPause = 5;

  // Fetches a key again, outside any pass, within the budget given.
  using Refresh = std::function<util::Expected<T>(net::RequestBudget&)>;

  // What a pass holds while it looks results up and uses them: the table as
  // it was when the pass began, and what the pass loaded or found newer.
  class Reader {
   public:
    Reader() = default;

   private:
    friend class ResultCache;
    explicit Reader(std::shared_ptr<const Table> table) : table_(std::move(table)) {}
    std::shared_ptr<const Table> table_;
    // A result was handed out from table_ itself, which must then outlive
    // the pass.
    bool served_ = false;
    std::vector<std::shared_ptr<const void>> held_;
  };
  Reader Read() const { return Reader(table_.load()); }

  struct Found {
    // Valid while the Reader of the lookup lives; null with CacheFrom::kNone.
    const T* result = nullptr;
    CacheFrom from = CacheFrom::kNone;
    std::int64_t timestamp = 0;  // clock reading of the load that gave result
    bool loaded() const { return from == CacheFrom::kLoad; }
  };

  // Without a refresher nothing is fetched ahead and no entry is removed.
  // clock is the lookups' clock, which the refresher reads too.
  explicit ResultCache(Refresher* refresher = nullptr, SecondsClock clock = WallClockSeconds)
      : refresher_(refresher), clock_(std::move(clock)) {}
  ResultCache(const ResultCache&) = delete;
  ResultCache& operator=(const ResultCache&) = delete;

  // The result held for key, unless it is more than want.ttl seconds older
  // than want.now: then it is cleared (an entry exactly ttl old is still
  // used). Else a failure remembered from less than kRetryPause seconds
  // before. Else, when the lookup may load, load() (returning
  // util::Expected<T>) fetches it; a success is stored with timestamp =
  // want.now, a failure keeps the old timestamp. After a successful load,
  // make_refresh() (returning a Refresh) is asked once per entry for how to
  // fetch the key ahead.
  template <class Load, class MakeRefresh = std::nullptr_t>
  util::Expected<Found> Get(Reader& reader, std::string_view key, const CacheWant& want, Load&& load,
                            MakeRefresh&& make_refresh = nullptr) {
    std::shared_ptr<Entry> entry;
    if (auto it = reader.table_->find(key); it != reader.table_->end()) {
      // Without a lock: the pass's own copy of the table.
      const Record& r = *it->second.record;
      Touch(*it->second.entry, want);
      if (r.result && want.now - r.timestamp <= want.ttl) {
        reader.served_ = true;
        return Found{r.result.get(), CacheFrom::kCache, r.timestamp};
      }
      if (r.failure && want.now - r.failure->at < kRetryPause) {
        if (want.failed_at != nullptr) *want.failed_at = r.failure->at;
        return std::unexpected(r.failure->error);
      }
      entry = it->second.entry;
    } else {
      // Perhaps added since the pass began.
      entry = Current(key);
      if (entry == nullptr) {
        // A lookup that cannot load leaves no entry behind.
        if (!want.may_load || (want.budget != nullptr && want.budget->Spent())) return Found{};
        entry = Insert(key, want.ttl);
      }
      Touch(*entry, want);
    }
    util::Expected<Found> found =
        Slow(reader, *entry, want, std::forward<Load>(load), std::forward<MakeRefresh>(make_refresh));
    if (!reader.served_) Renew(reader);
    return found;
  }

  // Clears key's result if it is still result, so that a newer one stored
  // meanwhile by another pass stays; the reader's further lookups see that.
  void Drop(Reader& reader, std::string_view key, const T* result) {
    std::shared_ptr<Entry> e = Current(key);
    if (e == nullptr || result == nullptr) return;
    {
      util::MutexLock lock(e->mu);
      const Record& r = *e->record;
      if (r.result.get() == result) Publish(*e, Record{nullptr, r.timestamp, r.failure});
    }
    Renew(reader);
  }

  // A copy of the entry of key, if there is one.
  std::optional<CacheEntry<T>> Peek(std::string_view key) const {
    std::shared_ptr<Entry> e = Current(key);
    if (e == nullptr) return std::nullopt;
    util::MutexLock lock(e->mu);
    return CacheEntry<T>{e->record->timestamp, e->record->result};
  }

  std::size_t size() const { return table_.load()->size(); }
  // Whether key has an entry (loaded or failed before, and not removed).
  bool Holds(std::string_view key) const { return Current(key) != nullptr; }
  // Callers waiting for a load of key at this moment.
  int waiters(std::string_view key) const {
    std::shared_ptr<Entry> e = Current(key);
    if (e == nullptr) return 0;
    util::MutexLock lock(e->mu);
    return e->waiters;
  }

 private:
  struct Failure {
    util::Error error;
    std::int64_t at;  // clock reading of the failed load
    bool timed_out;    // the router did not answer in time
  };
  // One state of an entry; never changed once published.
  struct Record {
    std::shared_ptr<const T> result;  // null: no usable result
    std::int64_t timestamp = 0;
    std::optional<Failure> failure;
  };
  // One key's loading state, shared by the tables that list it.
  struct Entry {
    Entry(std::string k, std::int64_t t, std::shared_ptr<const Record> r)
        : key(std::move(k)), record(std::move(r)), ttl(t) {}
    const std::string key;
    util::Mutex mu;
    util::CondVar ended;  // a load ended
    std::shared_ptr<const Record> record GUARDED_BY(mu);  // the newest
    bool loading GUARDED_BY(mu) = false;  // a caller, or the refresher, is loading
    std::uint64_t loads GUARDED_BY(mu) = 0;  // loads ended
    int waiters GUARDED_BY(mu) = 0;  // callers waiting for a load
    Refresh refresh GUARDED_BY(mu);  // set once, by the first load that gave one
    bool refreshed GUARDED_BY(mu) = false;  // the record's refresh has been tried
    Refresher::Clock::duration took GUARDED_BY(mu){};  // the last successful fetch
    std::uint64_t task GUARDED_BY(mu) = 0;  // the refresher task that tends it, 0: none
    bool task_refreshes GUARDED_BY(mu) = false;  // that task is the record's refresh
    std::int64_t task_due GUARDED_BY(mu) = 0;  // when that runs
    // Written by lookups, only when they change.
    std::atomic<std::int64_t> last_read{0};
    std::atomic<std::int64_t> ttl;  // the shortest lifetime it is read under
  };
  struct Slot {
    std::shared_ptr<Entry> entry;
    std::shared_ptr<const Record> record;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return util::HashText(key); }
  };
  // Keys (the entries' own texts) to their entries and records; a table is
  // never changed once published: a change publishes a copy.
  struct Table : std::unordered_map<std::string_view, Slot, Hash, std::equal_to<>> {};

  // The reader's further lookups see the newest table; what it found so
  // far stays. A table that served nothing is let go: a pass that loads a
  // thousand keys would otherwise hold a thousand copies of the table at
  // its end. After a load the pass keeps a table that served results (a
  // later lookup of what was loaded meanwhile finds it under the entry's
  // lock), so it holds at most one table more per Drop.
  void Renew(Reader& reader) const {
    if (reader.served_) reader.held_.push_back(std::move(reader.table_));
    reader.table_ = table_.load();
    reader.served_ = false;
  }

  static void Touch(Entry& e, const CacheWant& want) {
    util::StoreIfChanged(e.last_read, want.now);
    if (want.ttl < e.ttl.load(std::memory_order_relaxed)) e.ttl.store(want.ttl, std::memory_order_relaxed);
  }

  std::shared_ptr<Entry> Current(std::string_view key) const {
    std::shared_ptr<const Table> t = table_.load();
    auto it = t->find(key);
    return it == t->end() ? nullptr : it->second.entry;
  }

  std::shared_ptr<Entry> Insert(std::string_view key, std::int64_t ttl) {
    util::MutexLock lock(write_mu_);
    std::shared_ptr<const Table> t = table_.load();
    if (auto it = t->find(key); it != t->end()) return it->second.entry;
    auto next = std::make_shared<Table>(*t);
    auto record = std::make_shared<const Record>();
    auto e = std::make_shared<Entry>(std::string(key), ttl, record);
    next->emplace(e->key, Slot{e, std::move(record)});
    table_.store(std::move(next));
    return e;
  }

  // Makes next the entry's record, for lookups from now on.
  void Publish(Entry& e, Record next) REQUIRES(e.mu) {
    e.record = std::make_shared<const Record>(std::move(next));
    util::MutexLock lock(write_mu_);
    std::shared_ptr<const Table> t = table_.load();
    auto copy = std::make_shared<Table>(*t);
    if (auto it = copy->find(e.key); it != copy->end()) it->second.record = e.record;
    table_.store(std::move(copy));
  }

  // Everything but a plain hit, under the entry's lock.
  template <class Load, class MakeRefresh>
  util::Expected<Found> Slow(Reader& reader, Entry& e, const CacheWant& want, Load&& load,
                             MakeRefresh&& make_refresh) EXCLUDES(e.mu) {
    net::RequestBudget* const budget = want.budget;
    util::MutexLock lock(e.mu);
    const std::uint64_t seen = e.loads;
    for (;;) {
      const Record& r = *e.record;
      if (r.result) {
        if (want.now - r.timestamp <= want.ttl) return Hold(reader, e, CacheFrom::kCache);
        // Expired: cleared, for every definition that shares the key.
        Publish(e, Record{nullptr, r.timestamp, std::nullopt});
        continue;
      }
      if (const auto& f = r.failure; f && (e.loads != seen || want.now - f->at < kRetryPause)) {
        // A time-out this caller waited for is one in its own pass too.
        if (e.loads != seen && f->timed_out && budget != nullptr) budget->NoteTimeout();
        if (want.failed_at != nullptr) *want.failed_at = f->at;
        return std::unexpected(f->error);
      }
      if (!want.may_load || (budget != nullptr && budget->Spent())) return Found{};
      if (!e.loading) break;
      ++e.waiters;
      if (budget != nullptr && budget->deadline()) {
        e.ended.WaitUntil(lock, *budget->deadline());
      } else {
        e.ended.Wait(lock);
      }
      --e.waiters;
    }
    e.loading = true;
    lock.Unlock();
    const std::uint64_t cuts_before = budget != nullptr ? budget->Cuts() : 0;
    const bool timed_out_before = budget != nullptr && budget->TimedOut();
    const Refresher::Clock::time_point started = Refresher::Clock::now();
    util::Expected<T> fetched = load();
    const Refresher::Clock::duration took = Refresher::Clock::now() - started;
    lock.Lock();
    e.loading = false;
    ++e.loads;
    e.ended.NotifyAll();
    const std::int64_t timestamp = e.record->timestamp;
    if (fetched) {
      Store(e, want.now, std::move(*fetched), took);
      if constexpr (!std::is_null_pointer_v<std::decay_t<MakeRefresh>>) {
        if (refresher_ != nullptr && !e.refresh) e.refresh = make_refresh();
      }
      Schedule(e, want.now);
      return Hold(reader, e, CacheFrom::kLoad);
    }
    if (budget != nullptr && budget->Cuts() != cuts_before) {
      // Not the router's verdict: waiting callers load for themselves.
      Publish(e, Record{nullptr, timestamp, std::nullopt});
    } else {
      const bool timed_out = budget != nullptr && !timed_out_before && budget->TimedOut();
      Publish(e, Record{nullptr, timestamp, Failure{fetched.error(), want.now, timed_out}});
    }
    Schedule(e, want.now);
    return std::unexpected(std::move(fetched.error()));
  }

  // The entry's result, kept for the reader's pass.
  static Found Hold(Reader& reader, const Entry& e, CacheFrom from) REQUIRES(e.mu) {
    reader.held_.push_back(e.record);
    return Found{e.record->result.get(), from, e.record->timestamp};
  }

  void Store(Entry& e, std::int64_t now, T&& value, Refresher::Clock::duration took) REQUIRES(e.mu) {
    Publish(e, Record{std::make_shared<const T>(std::move(value)), now, std::nullopt});
    e.refreshed = false;
    e.took = took;
  }

  // The least margin between a refresh's expected answer and the end of
  // the result it replaces; half the fetch's time is added to it.
  static constexpr std::chrono::milliseconds kMarginMin{200};
  // How far into its second a refresh starts, so that the clock reads that
  // second however the timer's wake-up falls.
  static constexpr std::chrono::milliseconds kIntoSecond{20};

  static std::int64_t Lifetime(const Entry& e) { return std::max<std::int64_t>(e.ttl.load(), 1); }
  static bool Refreshes(const Entry& e) REQUIRES(e.mu) {
    return e.record->result && !e.refreshed && e.refresh && e.ttl.load() >= 2;
  }

  // What a refresh of the entry needs before the end of the lifetime: its
  // last fetch's time and the margin.
  static Refresher::Clock::duration Need(const Entry& e) REQUIRES(e.mu) { return e.took + kMarginMin + e.took / 2; }
  // The second in which the record's refresh starts (see the top): the
  // last from which it still ends in time.
  static std::int64_t RefreshSecond(const Entry& e) REQUIRES(e.mu) {
    // Whole seconds before the end of the lifetime (the end of second
    // timestamp + ttl), at least one.
    const std::int64_t lead = std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(Need(e)).count());
    return e.record->timestamp + e.ttl.load() + 1 - lead;
  }

  // With the clock reading now: has the entry tended when its refresh, or
  // the check for whether it is still read, falls due.
  void Schedule(Entry& e, std::int64_t now) REQUIRES(e.mu) {
    if (refresher_ == nullptr) return;
    Anchor();
    // An expired result is not refreshed: the next lookup loads it.
    const bool refreshes = Refreshes(e) && now - e.record->timestamp <= e.ttl.load();
    const std::int64_t due = refreshes ? std::max(RefreshSecond(e), now)
                                       : std::max(e.last_read.load(), e.record->timestamp) + 2 * Lifetime(e);
    // A check due earlier looks again when it runs; a refresh is always
    // planned anew (the task planned before finds itself replaced).
    if (!refreshes && e.task != 0 && !e.task_refreshes && e.task_due <= due) return;
    e.task = tasks_.fetch_add(1, std::memory_order_relaxed) + 1;
    e.task_due = due;
    e.task_refreshes = refreshes;
    auto tend = [this, k = e.key, task = e.task] { Tend(k, task, Now()); };
    if (!refreshes) {
      const Refresher::Clock::time_point at = SecondStart(due);
      refresher_->At(at, at, {}, std::move(tend));
      return;
    }
    // In its second, and by when it must start to end with the margin.
    const Refresher::Clock::time_point from = SecondStart(due) + kIntoSecond;
    const Refresher::Clock::time_point by = SecondStart(e.record->timestamp + e.ttl.load() + 1) - Need(e);
    refresher_->At(from, std::max(from, by), e.took, std::move(tend));
  }

  // The refresher counts in steady time. Where the lookups' clock is the
  // wall clock (as in the program), its seconds are placed by the system
  // clock, read anew each time; another clock (a test's) is taken to tick
  // from the first task scheduled. The clock is read here, not taken from
  // the lookup that schedules: that reading is as old as its load.
  void Anchor() {
    std::call_once(anchored_, [&] {
      const std::int64_t now = clock_();
      anchor_ = {now, Refresher::Clock::now()};
      wall_ = std::abs(now - SystemSeconds()) <= 1;
    });
  }
  static std::int64_t SystemSeconds() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  // When the clock starts to read second.
  Refresher::Clock::time_point SecondStart(std::int64_t second) const {
    if (!wall_) return anchor_.second + std::chrono::seconds(second - anchor_.first);
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(second));
    return Refresher::Clock::now() +
           std::chrono::duration_cast<Refresher::Clock::duration>(start - std::chrono::system_clock::now());
  }
  // The clock on the refresher's thread.
  std::int64_t Now() const { return clock_(); }

  // On the refresher's thread, at clock reading now: removes the entry of
  // key when nobody has read it for two lifetimes, refreshes its result
  // when that is due.
  void Tend(const std::string& key, std::uint64_t task, std::int64_t now) {
    std::shared_ptr<Entry> entry = Current(key);
    if (entry == nullptr) return;
    Entry& e = *entry;
    util::MutexLock lock(e.mu);
    if (e.task != task) return;  // replaced by one due earlier
    e.task = 0;
    if (!e.loading && e.waiters == 0 && now - e.last_read.load() >= 2 * Lifetime(e)) {
      util::MutexLock write(write_mu_);
      auto copy = std::make_shared<Table>(*table_.load());
      copy->erase(e.key);
      table_.store(std::move(copy));
      return;
    }
    const std::int64_t ttl = e.ttl.load();
    const Record& r = *e.record;
    if (e.task_refreshes && Refreshes(e) && !e.loading && now - r.timestamp <= ttl) {
      e.refreshed = true;
      e.loading = true;
      // Ends a second after the result would expire: lookups that meet the
      // expired result share it that long (up to their deadlines); a later
      // one is no use ahead.
      net::RequestBudget budget(SecondStart(r.timestamp + ttl + 1) + std::chrono::seconds(1));
      // Set once and never changed, but read under the lock all the same.
      const Refresh refresh = e.refresh;
      lock.Unlock();
      const Refresher::Clock::time_point started = Refresher::Clock::now();
      util::Expected<T> fetched = refresh(budget);
      const Refresher::Clock::duration took = Refresher::Clock::now() - started;
      lock.Lock();
      e.loading = false;
      ++e.loads;
      e.ended.NotifyAll();
      if (fetched) Store(e, now, std::move(*fetched), took);
    }
    Schedule(e, now);
  }

  Refresher* const refresher_;
  const SecondsClock clock_;
  util::Mutex write_mu_;  // held to publish a table; taken after an entry's mu
  std::atomic<std::shared_ptr<const Table>> table_{std::make_shared<const Table>()};
  std::atomic<std::uint64_t> tasks_{0};  // refresher tasks handed out
  std::once_flag anchored_;
  // Set once, before the first task.
  std::pair<std::int64_t, Refresher::Clock::time_point> anchor_;
  bool wall_ = false;
};

}  // namespace exporter
