#include "net/check_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "util/thread_start.h"

namespace net {
namespace {

// The nice value of the pool's threads (the process's other threads keep
// theirs): below the serving threads, within what an unprivileged thread
// may set.
constexpr int kNice = 10;
// How often a waiting caller asks whether its check is still wanted.
constexpr std::chrono::milliseconds kPoll{20};

}  // namespace

CheckPool::CheckPool(std::size_t threads) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    // A thread the system refuses leaves the checks to those started, or,
    // without any, to the callers themselves.
    util::Expected<std::jthread> t = util::StartThread([this](std::stop_token stop) { Work(std::move(stop)); });
    if (!t) break;
    threads_.push_back(std::move(*t));
  }
}

CheckPool::~CheckPool() {
  for (std::jthread& t : threads_) t.request_stop();
  {
    util::MutexLock lock(mu_);
    changed_.NotifyAll();
  }
  threads_.clear();  // joins
}

void CheckPool::Work(std::stop_token stop) {
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
  util::MutexLock lock(mu_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      changed_.Wait(lock);
      continue;
    }
    const Job job = queue_.front();
    queue_.pop_front();
    lock.Unlock();
    const bool result = (*job.check)();
    lock.Lock();
    done_.emplace(job.id, result);
    changed_.NotifyAll();
  }
}

std::deque<CheckPool::Job>::iterator CheckPool::Queued(std::uint64_t id) {
  return std::find_if(queue_.begin(), queue_.end(), [id](const Job& j) { return j.id == id; });
}

std::optional<bool> CheckPool::Run(const std::function<bool()>& check, const std::function<bool()>& still_wanted) {
  if (still_wanted && !still_wanted()) return std::nullopt;
  if (threads_.empty()) return check();
  util::MutexLock lock(mu_);
  const std::uint64_t id = next_id_++;
  queue_.push_back(Job{id, &check});
  changed_.NotifyAll();
  for (;;) {
    if (auto it = done_.find(id); it != done_.end()) {
      const bool result = it->second;
      done_.erase(it);
      return result;
    }
    (void)changed_.WaitUntil(lock, std::chrono::steady_clock::now() + kPoll);
    if (!still_wanted || done_.contains(id) || Queued(id) == queue_.end()) continue;
    lock.Unlock();
    const bool wanted = still_wanted();
    lock.Lock();
    // Not taken by a thread meanwhile: dropped without running.
    if (auto it = Queued(id); !wanted && it != queue_.end()) {
      queue_.erase(it);
      return std::nullopt;
    }
  }
}

}  // namespace net
