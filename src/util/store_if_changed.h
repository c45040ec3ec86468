// A figure that every pass records for the next one (a size to reserve): it
// is stored only when it changed, because every overlapping pass writing the
// same value into one cache line would make them contend for it.
#pragma once

#include <atomic>
#include <type_traits>

namespace util {

template <class T>
void StoreIfChanged(std::atomic<T>& figure, std::type_identity_t<T> value) {
  if (figure.load(std::memory_order_relaxed) != value) figure.store(value, std::memory_order_relaxed);
}

}  // namespace util
