// Loads the descriptions of serve mode's routers (the main one first, then
// the targets of the targets file) in the background: at once, after a
// failure again after that router's retry interval (60 s), until each has
// loaded once; up to kMaxLoaders routers at a time, on threads that end
// when every router has loaded. Scrapes before then carry no samples of
// that router. A reload adds its new routers; one that nothing serves any
// more (a reload replaced it) is dropped, as it is not held here.
//
// A loader thread the system refuses to start is one line ("cannot start a
// description loader thread: ...") and, while routers wait, tried again a
// second later on the program's refresh pool; the started ones go on
// meanwhile.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "exporter/console.h"
#include "exporter/refresh_pool.h"
#include "exporter/zavrik_collector.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace exporter {

// The most routers whose descriptions load at one time: a file of
// thousands of routers, some of them unreachable, must not mean thousands
// of threads.
inline constexpr std::size_t kMaxLoaders = 16;

class RouterLoader {
 public:
  // start: as RefreshPool's (tests put in one that fails).
  RouterLoader(const std::vector<std::shared_ptr<ZavrikCollector>>& routers, const Console& console,
               const std::shared_ptr<RefreshPool>& pool, RefreshPool::ThreadStarter start = nullptr);
  // Stops the threads and waits for them: an attempt under way ends first
  // (within its request limits), no new one starts.
  ~RouterLoader();
  RouterLoader(const RouterLoader&) = delete;
  RouterLoader& operator=(const RouterLoader&) = delete;

  // Loads these too, after those already due.
  void Add(const std::vector<std::shared_ptr<ZavrikCollector>>& routers) EXCLUDES(mu_);

 private:
  using Clock = std::chrono::steady_clock;

  // Takes the earliest due router, waits for its time, makes one attempt
  // and puts it back for the next one after its retry interval when that
  // fails. Ends when nothing is left to load, or at the stop.
  void Run();
  // Starts loader threads up to the number wanted; while some are refused
  // and routers wait, tries again a second later on retry_.
  void StartThreads() EXCLUDES(mu_);

  const Console console_;
  const RefreshPool::ThreadStarter start_;
  util::Mutex mu_;
  util::CondVar changed_;  // due_ or stopping_ changed
  bool stopping_ GUARDED_BY(mu_) = false;
  std::multimap<Clock::time_point, std::weak_ptr<ZavrikCollector>> due_ GUARDED_BY(mu_);
  std::vector<std::jthread> threads_ GUARDED_BY(mu_);
  std::size_t running_ GUARDED_BY(mu_) = 0;  // threads_ in Run
  std::size_t wanted_ GUARDED_BY(mu_) = 0;   // threads in Run
  bool refused_ GUARDED_BY(mu_) = false;  // the last start was refused (one line for a run of them)
  Refresher retry_;  // last: stopped first
};

}  // namespace exporter
