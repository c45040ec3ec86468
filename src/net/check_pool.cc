#include "net/check_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace net {
namespace {

// The nice value of the pool's threads (the process's other threads keep
// theirs): below the serving threads, within what an unprivileged thread
// may set.
constexpr int kNice = 10;
// How often a waiting caller asks whether its check is still wanted.
constexpr std::chrono::milliseconds kPoll{20};

}  // namespace

struct CheckPool::Job {
  const std::function<bool()>* check;
  bool started = false;  // under mu_
  bool done = false;     // under mu_
  bool result = false;   // under mu_, once done
};

CheckPool::CheckPool(std::size_t threads) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this](std::stop_token stop) { Work(std::move(stop)); });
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
    Job* job = queue_.front();
    queue_.pop_front();
    job->started = true;
    lock.Unlock();
    const bool result = (*job->check)();
    lock.Lock();
    job->result = result;
    job->done = true;
    changed_.NotifyAll();
  }
}

std::optional<bool> CheckPool::Run(const std::function<bool()>& check, const std::function<bool()>& still_wanted) {
  if (still_wanted && !still_wanted()) return std::nullopt;
  Job job{.check = &check};
  util::MutexLock lock(mu_);
  queue_.push_back(&job);
  changed_.NotifyAll();
  while (!job.done) {
    (void)changed_.WaitUntil(lock, std::chrono::steady_clock::now() + kPoll);
    if (job.started || job.done || !still_wanted) continue;
    lock.Unlock();
    const bool wanted = still_wanted();
    lock.Lock();
    if (!wanted && !job.started) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
      return std::nullopt;
    }
  }
  return job.result;
}

}  // namespace net
