// A few threads, at a lower CPU priority than the rest of the process, that
// run costly checks (bcrypt) one per thread, in turn. A caller waits for
// its check; one whose requester has gone while it waited for a thread is
// dropped without running. The lower priority lets the serving threads
// (answers to scrapes) go first when the cores are busy with checks. With
// no thread at all (the system refused them) each caller runs its own
// check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/mutex.h"

namespace net {

class CheckPool {
 public:
  explicit CheckPool(std::size_t threads);
  ~CheckPool();  // stops the threads; no caller may be waiting
  CheckPool(const CheckPool&) = delete;
  CheckPool& operator=(const CheckPool&) = delete;

  // Runs check on a pool thread and returns what it returned; nullopt,
  // without running it, when still_wanted (asked before and every few
  // milliseconds while the check waits for a thread) returns false.
  std::optional<bool> Run(const std::function<bool()>& check, const std::function<bool()>& still_wanted);

 private:
  // A check waiting for a thread; once taken from the queue it has started.
  struct Job {
    std::uint64_t id;
    const std::function<bool()>* check;
  };
  void Work(std::stop_token stop);
  // Job id in the queue, or its end once a thread has taken it.
  std::deque<Job>::iterator Queued(std::uint64_t id) REQUIRES(mu_);

  util::Mutex mu_;
  util::CondVar changed_;  // a job queued or finished, or stopping
  std::uint64_t next_id_ GUARDED_BY(mu_) = 0;
  std::deque<Job> queue_ GUARDED_BY(mu_);
  std::unordered_map<std::uint64_t, bool> done_ GUARDED_BY(mu_);  // results their callers have not taken yet
  std::vector<std::jthread> threads_;  // last: started once the rest is ready; never changed then
};

}  // namespace net
