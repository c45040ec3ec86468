#include "exporter/router_loader.h"

#include <algorithm>
#include <utility>

namespace exporter {

RouterLoader::RouterLoader(const std::vector<std::shared_ptr<ZavrikCollector>>& routers) {
  {
    util::MutexLock lock(mu_);
    const Clock::time_point now = Clock::now();
    // Equal keys keep their order: the main router goes first.
    for (const auto& r : routers) due_.emplace(now, r);
  }
  const std::size_t count = std::min(routers.size(), kMaxLoaders);
  for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
}

RouterLoader::~RouterLoader() {
  {
    util::MutexLock lock(mu_);
    stopping_ = true;
  }
  changed_.NotifyAll();
  for (std::thread& t : threads_) t.join();
}

void RouterLoader::Run() {
  util::MutexLock lock(mu_);
  while (!due_.empty() && !stopping_) {
    auto first = due_.begin();
    if (first->first > Clock::now()) {
      changed_.WaitUntil(lock, first->first);
      continue;
    }
    std::shared_ptr<ZavrikCollector> collector = std::move(first->second);
    due_.erase(first);
    lock.Unlock();
    const bool loaded = collector->TryLoadServices();
    lock.Lock();
    if (!loaded) {
      due_.emplace(Clock::now() + collector->loadRetryInterval(), std::move(collector));
      changed_.NotifyAll();
    }
  }
}

}  // namespace exporter
