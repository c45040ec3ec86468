#include "exporter/refresher.h"

#include <utility>

namespace exporter {

Refresher::~Refresher() {
  {
    util::MutexLock lock(mu_);
    stopping_ = true;  // a task that schedules its successor starts nothing now
  }
  // The stop token wakes the thread's wait; thread_ changes no more.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void Refresher::After(Clock::duration delay, std::function<void()> task) {
  util::MutexLock lock(mu_);
  if (stopping_) return;
  const bool first = tasks_.empty() || Clock::now() + delay < tasks_.begin()->first;
  tasks_.emplace(Clock::now() + delay, std::move(task));
  if (!thread_.joinable()) {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  } else if (first) {
    changed_.NotifyAll();
  }
}

std::size_t Refresher::Waiting() const {
  util::MutexLock lock(mu_);
  return tasks_.size();
}

void Refresher::Run(std::stop_token stop) {
  util::MutexLock lock(mu_);
  while (!stop.stop_requested()) {
    if (tasks_.empty()) {
      changed_.Wait(lock, stop);
      continue;
    }
    const Clock::time_point due = tasks_.begin()->first;
    if (Clock::now() < due) {
      // Woken early by a task due sooner, or by the stop.
      changed_.WaitUntil(lock, stop, due);
      continue;
    }
    std::function<void()> task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    lock.Unlock();
    task();
    task = nullptr;  // what it holds goes before the lock is taken again
    lock.Lock();
  }
}

}  // namespace exporter
