/*
 * Weak references looked up under one mutex let racing loads of equal content share a single
 * model, and dead entries go as the map grows.
 */
#include "zavrik_upnp/model_cache.h"

#include <algorithm>
#include <utility>

namespace zavrik_upnp {

std::shared_ptr<const Root> ModelCache::Share(const ModelKey& key, std::shared_ptr<const Root> model) {
  util::MutexLock lock(mu_);
  auto [it, added] = models_.try_emplace(key, model);
  if (!added) {
    // Taking a strong reference at once keeps the model from expiring before the return.
    if (std::shared_ptr<const Root> held = it->second.lock()) return held;
    it->second = model;
  } else if (models_.size() >= sweep_at_) {
    Sweep();
  }
  return model;
}

std::size_t ModelCache::Size() const {
  util::MutexLock lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(models_.begin(), models_.end(), [](const auto& m) { return !m.second.expired(); }));
}

void ModelCache::Sweep() {
  std::erase_if(models_, [](const auto& m) { return m.second.expired(); });
  // With 5 entries left the next sweep waits for 16, with 20 left for 40.
  sweep_at_ = std::max<std::size_t>(16, 2 * models_.size());
}

}  // namespace zavrik_upnp
