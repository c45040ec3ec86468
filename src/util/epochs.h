// Deferred freeing for data that many threads read without a lock: a reader
// pins the epochs for a while (a collection pass), reads pointers it finds
// in shared atomics, and may use what they point to until it unpins; a
// writer that replaces such an object retires the old one, which is freed
// once no reader that could still see it is pinned.
//
// Two epochs alternate. A reader counts itself in the current one; retired
// objects wait in the current epoch's list. Moving on to the next epoch
// frees the list of the epoch before the current one, which is possible
// once no reader is pinned in that epoch any more. Retiring tries to move
// on, and so does a reader that leaves while retired objects wait. So an
// object lives at most as long as the readers pinned around its retirement.
//
// Pinning and unpinning cost one atomic add each on a shared counter, the
// same for every reader; there is no lock on their way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace util {

class Epochs {
 public:
  Epochs() = default;
  Epochs(const Epochs&) = delete;
  Epochs& operator=(const Epochs&) = delete;
  // Frees what is retired; no reader may be pinned any more.
  ~Epochs() = default;

  // A reader's pin: what it read while pinned stays valid until it is
  // destroyed.
  class Pin {
   public:
    Pin() = default;
    explicit Pin(Epochs& epochs) : epochs_(&epochs), parity_(epochs.Enter()) {}
    Pin(Pin&& other) noexcept : epochs_(std::exchange(other.epochs_, nullptr)), parity_(other.parity_) {}
    Pin& operator=(Pin&& other) noexcept {
      if (this != &other) {
        Release();
        epochs_ = std::exchange(other.epochs_, nullptr);
        parity_ = other.parity_;
      }
      return *this;
    }
    ~Pin() { Release(); }

   private:
    void Release() {
      if (epochs_ != nullptr) epochs_->Leave(parity_);
      epochs_ = nullptr;
    }
    Epochs* epochs_ = nullptr;
    unsigned parity_ = 0;
  };

  // Keeps object alive until every reader pinned now has unpinned.
  void Retire(std::shared_ptr<const void> object);

  // Retired objects not freed yet (for tests).
  std::size_t Waiting() const;

 private:
  unsigned Enter();
  void Leave(unsigned parity);
  // Under mu_: on to the next epoch when no reader is left in the one
  // before the current one; what was retired in that one is moved to
  // freed, for the caller to drop after unlocking. False when readers are
  // left.
  bool TryAdvance(std::vector<std::shared_ptr<const void>>& freed);

  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<std::int64_t> readers_[2] = {};
  std::atomic<bool> waiting_{false};  // something is retired and not freed
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const void>> retired_[2];  // by the epoch's parity; guarded by mu_
};

}  // namespace util
