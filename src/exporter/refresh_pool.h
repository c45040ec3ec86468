// The program's background refreshes: one pool of threads shared by every
// router, a timer and at most `workers` workers, started when work needs
// them. Each router has a strand of it (Refresher): the strand's tasks run
// one at a time, in the order of the time by which each must start, so a
// router is asked by one background request at a time, on its own
// connection; its tasks never run on two threads at once, while the
// strands of different routers run on different workers, so one router's
// slow answers hold up only its own refreshes.
//
// A task has a window: it starts no sooner than its `from` and must start
// by its `by`. A strand whose tasks of a known length fall due together
// starts the first before its `from` when that is what it takes for each
// to start by its `by` (the strand's backlog), instead of each at its own
// time one after another.
//
// How many slow routers it bears: a strand takes one worker at a time, so
// with W workers W - 1 routers may each sit in a slow request while the
// others' refreshes still run on time. A refresh ends when the result it
// replaces would expire (result_cache.h), so a router that stops answering
// holds a worker for a few seconds per result and none once its results
// have expired. Beyond that the refreshes run late, the results expire and
// scrapes load them themselves, as without refresh ahead.
//
// A thread the system refuses to start does not end the process: one line
// ("cannot start a refresh thread: ..."), the pool goes on with the
// threads it has (without any worker the timer runs the tasks itself) and
// tries again a second later, when work is waiting.
//
// The pool stops when it is destroyed: tasks not yet run are dropped, a
// running one finishes first. A strand may outlive the pool (it keeps the
// pool's state alive); its tasks are then dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "exporter/console.h"
#include "util/error.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace exporter {

class RefreshPool {
 public:
  using Clock = std::chrono::steady_clock;
  // Starts a thread running body (util::StartThread; tests put in one that
  // fails).
  using ThreadStarter = std::function<util::Expected<std::jthread>(std::function<void()> body)>;

  // The default bound on workers; see above for what it bears.
  static constexpr std::size_t kWorkers = 16;

  explicit RefreshPool(Console console, std::size_t workers = kWorkers, ThreadStarter start = nullptr);
  ~RefreshPool();
  RefreshPool(const RefreshPool&) = delete;
  RefreshPool& operator=(const RefreshPool&) = delete;

  // Threads running now: the timer and the workers.
  std::size_t threads() const;

 private:
  friend class Refresher;
  struct State;
  struct Strand;
  std::shared_ptr<State> state_;
};

// One router's strand on the pool.
class Refresher {
 public:
  using Clock = RefreshPool::Clock;

  explicit Refresher(const std::shared_ptr<RefreshPool>& pool);
  // Drops the strand's waiting tasks and waits for a running one to end.
  ~Refresher();
  Refresher(const Refresher&) = delete;
  Refresher& operator=(const Refresher&) = delete;

  // Runs task on the pool, one of the strand's at a time in the order of
  // their `by`: no sooner than from, unless the strand's backlog asks for
  // that, and by by if it can; it is expected to take about takes.
  void At(Clock::time_point from, Clock::time_point by, Clock::duration takes, std::function<void()> task);
  void After(Clock::duration delay, std::function<void()> task) {
    const Clock::time_point at = Clock::now() + delay;
    At(at, at, {}, std::move(task));
  }

  // Tasks waiting (for tests).
  std::size_t Waiting() const;

 private:
  std::shared_ptr<RefreshPool::State> state_;
  std::unique_ptr<RefreshPool::Strand> strand_;
};

}  // namespace exporter
