#include "exporter/refresh_pool.h"

#include <algorithm>
#include <string>
#include <utility>

#include "util/thread_start.h"

namespace exporter {

using Clock = RefreshPool::Clock;

// A strand's state, guarded by the pool's lock.
struct RefreshPool::Strand {
  struct Task {
    Clock::time_point from;
    Clock::duration takes;
    std::function<void()> run;
  };
  std::multimap<Clock::time_point, Task> tasks;  // by the time by which each must start
  bool running = false;  // one of its tasks runs on a thread
  bool ready = false;    // listed in State::ready
  std::optional<std::multimap<Clock::time_point, Strand*>::iterator> timed;  // its place in State::timer
};

struct RefreshPool::State {
  State(Console c, std::size_t w, ThreadStarter s) : console(std::move(c)), max_workers(std::max<std::size_t>(w, 1)), start(std::move(s)) {}

  // How long a refused thread start is not tried again.
  static constexpr std::chrono::seconds kRetryPause{1};

  const Console console;
  const std::size_t max_workers;
  const ThreadStarter start;

  mutable util::Mutex mu;
  util::CondVar timer_changed;  // the timer's wait
  util::CondVar work;           // the idle workers' wait
  util::CondVar task_ended;     // strands being destroyed wait for it
  std::multimap<Clock::time_point, Strand*> timer GUARDED_BY(mu);  // strands by when the first task starts
  std::deque<Strand*> ready GUARDED_BY(mu);  // strands whose first task is due
  std::vector<std::jthread> threads GUARDED_BY(mu);
  bool timer_running GUARDED_BY(mu) = false;
  std::size_t workers GUARDED_BY(mu) = 0;
  std::size_t idle GUARDED_BY(mu) = 0;  // workers waiting for work, or starting
  bool stopping GUARDED_BY(mu) = false;
  bool start_failed GUARDED_BY(mu) = false;  // since the last start that worked: one line per run of failures
  Clock::time_point retry_at GUARDED_BY(mu){};

  // When the strand's first task starts: at its from, or sooner when
  // that is what it takes for every task to start by its by, each taking
  // what it said.
  static Clock::time_point StartAt(const Strand& s) {
    Clock::time_point start = s.tasks.begin()->second.from;
    Clock::duration ahead{0};
    for (const auto& [by, task] : s.tasks) {
      start = std::min(start, by - ahead);
      ahead += task.takes;
    }
    return start;
  }

  void Add(Strand& s, Clock::time_point from, Clock::time_point by, Clock::duration takes,
           std::function<void()> task) EXCLUDES(mu) {
    util::MutexLock lock(mu);
    if (stopping) return;
    s.tasks.emplace(std::max(from, by), Strand::Task{from, takes, std::move(task)});
    Place(s);
    if (!timer_running && Clock::now() >= retry_at) StartThread(false);
  }

  void Remove(Strand& s) EXCLUDES(mu) {
    std::multimap<Clock::time_point, Strand::Task> dropped;
    util::MutexLock lock(mu);
    while (s.running) task_ended.Wait(lock);
    if (s.timed) timer.erase(*s.timed);
    s.timed.reset();
    if (s.ready) ready.erase(std::find(ready.begin(), ready.end(), &s));
    s.ready = false;
    dropped.swap(s.tasks);
    lock.Unlock();  // the dropped tasks go without the lock
  }

  // Lists the strand where its next task waits: in the timer, or ready.
  void Place(Strand& s) REQUIRES(mu) {
    if (stopping || s.running || s.ready) return;  // placed when its task ends; taken soon
    if (s.timed) timer.erase(*s.timed);
    s.timed.reset();
    if (s.tasks.empty()) return;
    const Clock::time_point now = Clock::now();
    if (const Clock::time_point start = StartAt(s); start <= now) {
      s.ready = true;
      ready.push_back(&s);
      work.NotifyOne();
      if (ready.size() > idle) timer_changed.NotifyOne();  // a worker more, or the timer itself
    } else {
      s.timed = timer.emplace(start, &s);
      if (*s.timed == timer.begin()) timer_changed.NotifyOne();
    }
  }

  // Starts the timer or a worker; a refusal is told once and tried again
  // after kRetryPause.
  bool StartThread(bool worker) REQUIRES(mu) {
    std::function<void()> body = worker ? std::function<void()>([this] { WorkerLoop(); })
                                        : std::function<void()>([this] { TimerLoop(); });
    util::Expected<std::jthread> t = start ? start(std::move(body)) : util::StartThread(std::move(body));
    if (!t) {
      retry_at = Clock::now() + kRetryPause;
      if (!start_failed) {
        start_failed = true;
        console.Line("cannot start a refresh thread: " + t.error().message + " (" +
                         std::to_string(workers + (timer_running ? 1 : 0)) + " running); trying again in " +
                         std::to_string(kRetryPause.count()) + " s",
                     Console::Level::kWarning);
      }
      return false;
    }
    start_failed = false;
    threads.push_back(std::move(*t));
    if (worker) {
      ++workers;
      ++idle;  // until it takes work
    } else {
      timer_running = true;
    }
    return true;
  }

  // The first task of the first ready strand, which the caller runs
  // without the lock and then hands to Ended.
  std::pair<Strand*, std::function<void()>> Take() REQUIRES(mu) {
    Strand& s = *ready.front();
    ready.pop_front();
    s.ready = false;
    s.running = true;
    std::function<void()> task = std::move(s.tasks.begin()->second.run);
    s.tasks.erase(s.tasks.begin());
    return {&s, std::move(task)};
  }
  void Ended(Strand& s) REQUIRES(mu) {
    s.running = false;
    task_ended.NotifyAll();
    Place(s);
  }

  void TimerLoop() EXCLUDES(mu) {
    util::MutexLock lock(mu);
    while (!stopping) {
      const Clock::time_point now = Clock::now();
      while (!timer.empty() && timer.begin()->first <= now) {
        Strand& s = *timer.begin()->second;
        timer.erase(timer.begin());
        s.timed.reset();
        Place(s);
      }
      const bool short_of_workers = ready.size() > idle && workers < max_workers;
      if (short_of_workers && now >= retry_at) StartThread(true);
      if (workers == 0 && !ready.empty()) {
        // No worker at all: the timer does the work, late rather than never.
        auto [strand, task] = Take();
        lock.Unlock();
        task();
        task = nullptr;  // what it holds goes before the lock is taken again
        lock.Lock();
        Ended(*strand);
        continue;
      }
      std::optional<Clock::time_point> wake;
      if (!timer.empty()) wake = timer.begin()->first;
      if (ready.size() > idle && workers < max_workers) wake = std::min(wake.value_or(retry_at), retry_at);
      if (wake) {
        timer_changed.WaitUntil(lock, *wake);
      } else {
        timer_changed.Wait(lock);
      }
    }
  }

  void WorkerLoop() EXCLUDES(mu) {
    util::MutexLock lock(mu);
    while (!stopping) {
      if (ready.empty()) {
        work.Wait(lock);
        continue;
      }
      --idle;
      auto [strand, task] = Take();
      lock.Unlock();
      task();
      task = nullptr;
      lock.Lock();
      Ended(*strand);
      ++idle;
    }
  }

  void Stop() EXCLUDES(mu) {
    std::vector<std::jthread> stopped;
    {
      util::MutexLock lock(mu);
      stopping = true;
      stopped.swap(threads);
      timer_changed.NotifyAll();
      work.NotifyAll();
    }
    for (std::jthread& t : stopped) {
      // Stopped from one of its own tasks: that thread ends by itself.
      if (t.get_id() == std::this_thread::get_id()) t.detach();
    }
  }  // joins the others
};

RefreshPool::RefreshPool(Console console, std::size_t workers, ThreadStarter start)
    : state_(std::make_shared<State>(std::move(console), workers, std::move(start))) {}

RefreshPool::~RefreshPool() { state_->Stop(); }

std::size_t RefreshPool::threads() const {
  util::MutexLock lock(state_->mu);
  return state_->workers + (state_->timer_running ? 1 : 0);
}

Refresher::Refresher(const std::shared_ptr<RefreshPool>& pool)
    : state_(pool != nullptr ? pool->state_ : nullptr), strand_(std::make_unique<RefreshPool::Strand>()) {}

Refresher::~Refresher() {
  if (state_ != nullptr) state_->Remove(*strand_);
}

void Refresher::At(Clock::time_point from, Clock::time_point by, Clock::duration takes, std::function<void()> task) {
  if (state_ != nullptr) state_->Add(*strand_, from, by, takes, std::move(task));
}

std::size_t Refresher::Waiting() const {
  if (state_ == nullptr) return 0;
  util::MutexLock lock(state_->mu);
  return strand_->tasks.size();
}

}  // namespace exporter
