#include "util/epochs.h"

namespace util {

unsigned Epochs::Enter() {
  for (;;) {
    const std::uint64_t e = epoch_.load();
    const unsigned parity = static_cast<unsigned>(e & 1);
    readers_[parity].fetch_add(1);
    // Counted in the epoch that is still the current one: a writer that
    // moves on from here sees the count.
    if (epoch_.load() == e) return parity;
    readers_[parity].fetch_sub(1);
  }
}

void Epochs::Leave(unsigned parity) {
  readers_[parity].fetch_sub(1);
  if (!waiting_.load(std::memory_order_relaxed)) return;
  std::vector<std::shared_ptr<const void>> freed;
  {
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock) return;  // someone else is at it
    while (TryAdvance(freed)) {
    }
  }
}

void Epochs::Retire(std::shared_ptr<const void> object) {
  std::vector<std::shared_ptr<const void>> freed;
  std::lock_guard lock(mu_);
  retired_[epoch_.load() & 1].push_back(std::move(object));
  waiting_.store(true, std::memory_order_relaxed);
  while (TryAdvance(freed)) {
  }
}

bool Epochs::TryAdvance(std::vector<std::shared_ptr<const void>>& freed) {
  if (retired_[0].empty() && retired_[1].empty()) {
    waiting_.store(false, std::memory_order_relaxed);
    return false;
  }
  const std::uint64_t e = epoch_.load();
  const unsigned previous = static_cast<unsigned>((e + 1) & 1);
  if (readers_[previous].load() != 0) return false;
  // Nobody pinned before the current epoch is left: what was retired then
  // is unreachable.
  for (auto& object : retired_[previous]) freed.push_back(std::move(object));
  retired_[previous].clear();
  epoch_.store(e + 1);
  return true;
}

std::size_t Epochs::Waiting() const {
  std::lock_guard lock(mu_);
  return retired_[0].size() + retired_[1].size();
}

}  // namespace util
