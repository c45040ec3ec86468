#include "exporter/refresher.h"

#include <utility>

namespace exporter {

Refresher::~Refresher() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;  // a task that schedules its successor starts nothing now
  }
  // The stop token wakes the thread's wait; thread_ changes no more.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void Refresher::After(Clock::duration delay, std::function<void()> task) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  const bool first = tasks_.empty() || Clock::now() + delay < tasks_.begin()->first;
  tasks_.emplace(Clock::now() + delay, std::move(task));
  if (!thread_.joinable()) {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  } else if (first) {
    changed_.notify_all();
  }
}

std::size_t Refresher::Waiting() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

void Refresher::Run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (tasks_.empty()) {
      changed_.wait(lock, stop, [&] { return !tasks_.empty(); });
      continue;
    }
    const Clock::time_point due = tasks_.begin()->first;
    if (Clock::now() < due) {
      // Woken early by a task due sooner, or by the stop.
      changed_.wait_until(lock, stop, due, [&] { return tasks_.begin()->first < due; });
      continue;
    }
    std::function<void()> task = std::move(tasks_.begin()->second);
    tasks_.erase(tasks_.begin());
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace exporter
