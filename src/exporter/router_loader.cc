#include "exporter/router_loader.h"

#include <malloc.h>

#include <algorithm>
#include <string>
#include <utility>

#include "util/thread_start.h"

namespace exporter {

RouterLoader::RouterLoader(const std::vector<std::shared_ptr<ZavrikCollector>>& routers, const Console& console,
                           const std::shared_ptr<RefreshPool>& pool, RefreshPool::ThreadStarter start)
    : console_(console), start_(std::move(start)), retry_(pool) {
  Add(routers);
}

void RouterLoader::Add(const std::vector<std::shared_ptr<ZavrikCollector>>& routers) {
  {
    util::MutexLock lock(mu_);
    const Clock::time_point now = Clock::now();
    // Equal keys keep their order: the main router goes first.
    for (const auto& r : routers) due_.emplace(now, r);
    // Threads that have left Run are joined before new ones start, so that
    // reloads do not pile them up.
    if (running_ == 0) threads_.clear();
    wanted_ = std::min(running_ + routers.size(), kMaxLoaders);
  }
  StartThreads();
}

RouterLoader::~RouterLoader() {
  std::vector<std::jthread> threads;
  {
    util::MutexLock lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  changed_.NotifyAll();
}  // the threads are joined; then retry_ goes, its task (if one runs) ending at the stop

void RouterLoader::StartThreads() {
  util::MutexLock lock(mu_);
  while (!stopping_ && !due_.empty() && running_ < wanted_) {
    util::Expected<std::jthread> t = start_ ? start_([this] { Run(); }) : util::StartThread([this] { Run(); });
    if (!t) {
      if (!refused_) {
        console_.Line("cannot start a description loader thread: " + t.error().message + " (" +
                          std::to_string(threads_.size()) + " running); trying again in 1 s",
                      Console::Level::kWarning);
      }
      refused_ = true;
      retry_.After(std::chrono::seconds(1), [this] { StartThreads(); });
      return;
    }
    refused_ = false;
    ++running_;
    threads_.push_back(std::move(*t));
  }
}

void RouterLoader::Run() {
  util::MutexLock lock(mu_);
  while (!due_.empty() && !stopping_) {
    auto first = due_.begin();
    if (first->first > Clock::now()) {
      changed_.WaitUntil(lock, first->first);
      continue;
    }
    std::shared_ptr<ZavrikCollector> collector = first->second.lock();
    due_.erase(first);
    if (!collector) continue;
    lock.Unlock();
    const bool loaded = collector->TryLoadServices();
    const auto retry = collector->loadRetryInterval();
    std::weak_ptr<ZavrikCollector> again = collector;
    // Not held while waiting: a router a reload replaced goes (outside the lock).
    collector.reset();
    lock.Lock();
    if (!loaded) {
      due_.emplace(Clock::now() + retry, std::move(again));
      changed_.NotifyAll();
    }
  }
  --running_;
  const bool last = running_ == 0 && due_.empty() && !stopping_;
  lock.Unlock();
  // What parsing the descriptions freed would stay in the loaders' heaps
  // until the next trim (allocator.h): about 0.2 MiB of the 2.1 MiB the
  // process holds of its own at idle.
  if (last) malloc_trim(0);
}

}  // namespace exporter
