// Runs the HTTP server's libmicrohttpd daemons (each started for external
// epoll polling, with suspend and resume and without a listening socket of
// its own) on threads of its own, leader/followers style, and accepts their
// connections.
//
// Every thread without a request waits for events: a new connection, or
// work for one of the daemons. The one woken handles it: it accepts (and
// hands each connection to the daemons in turn), or runs that daemon (one
// thread at a time per daemon); a request the daemon completed there is
// served by that same thread, outside MHD, while the others go on waiting.
// So a request costs no hand-over between threads, a connection that waits
// for its next request holds no thread, and requests overlap freely: a
// thread that starts serving while no other waits is replaced by a new
// one, up to max_threads; past that, requests wait in order for the next
// thread that finishes. Threads left without work for `linger` end, all
// but one. Several daemons let answers go out in parallel.
//
// A connection accepted at the connection limit gets the place of an idle
// one that the make-room callback closes; when none can be closed it is
// closed itself at once. Within the limit, the accept callback may take a
// connection for a daemon of its own. When the process runs out of descriptors, accepting
// pauses briefly instead of failing in a loop.
//
// How the state fits together (read before changing it):
// - A daemon is run (MHD_run, MHD_add_connection, MHD_resume_connection)
//   only by the thread holding its `mu`, taken with try_lock: a thread that
//   finds it held never waits for it, it leaves its work to the holder.
// - Its epoll descriptor is armed (EPOLLIN | EPOLLONESHOT in `events_`)
//   exactly while no thread runs the daemon or is about to: the kernel
//   disarms it when it wakes a thread for it, a thread that comes to run it
//   otherwise (after accepting, or to resume) disarms it first, and the one
//   that ran it arms it again after giving `mu` back. The inner descriptor
//   is level-triggered towards `events_`, so events that came during the
//   run wake a thread as soon as it is armed again; none is lost.
// - `to_resume_[d]` (under the runner's `mu_`) holds connections whose answers
//   are ready. Whoever runs the daemon next resumes them first. No resume
//   is lost: a thread pushes its connection and only then tries `mu`; if
//   that fails, the holder had it at that moment, and every holder, after
//   giving `mu` back, looks at `to_resume_[d]` again (under `mu_`) and runs the
//   daemon once more when it is not empty. So the push is seen by the
//   thread that made the try fail, or by one that ran the daemon later.
// - `own` (under the daemon's `mu`): the first request MHD completed during
//   a run, served by the thread running it once the run ends; the others
//   found in the same run go to `queue_` at once, with a kick.
// - `pending_[d]` (under `mu_`): the daemon has more to do at once but its
//   runner stopped (to serve its own request, or after kMaxRunsInARow);
//   set together with a kick, so a waiting thread picks it up.
// - `kick_` is a semaphore eventfd: one count per queued request or
//   pending daemon, each waking one waiting thread.
// - Threads: `threads_` exist, `busy_` of them serving. One thread always
//   waits for events unless max_threads are busy: the last waiting thread
//   starts another before it serves (Take). Threads end after `linger`
//   without work, all but one; Stop waits until `threads_` is 0.
// - `connections_` counts connections from their accept until MHD reports
//   them closed (or refuses them), for the connection limit.
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/socket.h>

#include "util/error.h"
#include "util/mutex.h"

namespace net {

class MhdRunner {
 public:
  // A request whose connection the access handler has suspended.
  struct Request {
    MHD_Connection* connection = nullptr;
    void* state = nullptr;
    std::size_t daemon = 0;  // index among the runner's daemons
  };
  // Runs a request's handler, on a runner thread and outside MHD; the
  // runner then resumes the connection and lets MHD send the answer.
  using ServeFn = std::function<void(const Request&)>;
  // Called for each accepted connection within the connection limit,
  // before the runner's daemons get it: true when the callee took the
  // connection (the socket is its own then).
  using AcceptFn = std::function<bool(int fd, const sockaddr* peer, socklen_t size)>;
  // Called for a connection accepted at the connection limit: true when an
  // idle connection was closed to make room for it.
  using MakeRoomFn = std::function<bool()>;

  struct Options {
    std::size_t max_threads = 2;
    std::chrono::milliseconds linger{30'000};
    std::size_t connection_limit = 1;  // connections held at once
    // Connections held beyond the limit while those closed to make room
    // for them end.
    std::size_t room_being_made = 0;
  };

  MhdRunner(Options options, ServeFn serve, AcceptFn accept, MakeRoomFn make_room);
  // Stops: requests already found are served, then every thread has ended.
  // The daemons may be stopped after that; the listening socket stays open.
  void Stop();
  ~MhdRunner();  // stops
  MhdRunner(const MhdRunner&) = delete;
  MhdRunner& operator=(const MhdRunner&) = delete;

  // Before Start: a daemon to run, which must outlive the runner.
  void AddDaemon(MHD_Daemon* daemon);
  // Starts the first thread, accepting on listen_fd (non-blocking).
  util::Status Start(int listen_fd);

  // From the access handler, inside MHD's processing (so on the thread
  // running that daemon, holding its mu), right after it suspended
  // r.connection (r.daemon is filled in here, from the connection's
  // daemon): r will be served.
  void Found(Request r);

  // A connection counted from its accept on has ended: MHD reported it
  // closed, or refused it before it started (of every daemon the accepted
  // connections go to, the accept callback's too).
  void Closed() { connections_.fetch_sub(1, std::memory_order_relaxed); }
  // Connections counted at this moment.
  std::size_t connections() const { return connections_.load(std::memory_order_relaxed); }

  // Threads that exist at this moment.
  std::size_t threads() const;

 private:
  struct Daemon {
    MHD_Daemon* mhd = nullptr;
    int fd = -1;  // MHD's epoll descriptor
    // MHD is run by one thread at a time, under mu; another thread that
    // comes meanwhile leaves its connection in the runner's to_resume_.
    util::Mutex mu;
    std::optional<Request> own GUARDED_BY(mu);  // the first completed in this run
  };

  void Run();
  // Accepts what waits; returns a request completed meanwhile.
  std::optional<Request> Accept();
  // Resumes `resume` (when given) and runs daemon d until it has nothing
  // left to do at once, or until it completed a request: that one is
  // returned, for this thread to serve.
  std::optional<Request> RunDaemon(std::size_t d, MHD_Connection* resume);
  // MHD should run daemon index again at once.
  bool DaemonHasWork(Daemon& d, std::size_t index) REQUIRES(d.mu) EXCLUDES(mu_);
  void ResumeWaiting(Daemon& d, std::size_t index) REQUIRES(d.mu) EXCLUDES(mu_);
  void Arm(int fd, std::uint64_t id, bool on);
  // Leaves listen_fd_ disarmed until pause_ fires.
  void PauseAccepting(long nanoseconds);
  // The next request for this thread: its own or the queue's first; false
  // when there is none, or when this thread is the last one waiting and no
  // other may be started (its own then waits in the queue).
  bool Take(std::optional<Request>& own, Request& next);
  // Serves r and sends its answer; returns a request completed meanwhile.
  std::optional<Request> Serve(const Request& r);
  void Keep(std::optional<Request>& own, std::optional<Request> more);
  void Kick(std::size_t n);  // mu_ held or not
  void StartThread() REQUIRES(mu_);  // counts the thread

  const Options options_;
  const ServeFn serve_;
  const AcceptFn accept_;
  const MakeRoomFn make_room_;
  std::vector<std::unique_ptr<Daemon>> daemons_;  // fixed once started
  int listen_fd_ = -1;
  int events_ = -1;  // epoll over the daemons' descriptors and listen_fd_ (one-shot), pause_, kick_, stop_
  int pause_ = -1;   // timerfd: accepting goes on after running out of descriptors
  int kick_ = -1;    // eventfd: a request was queued, or a daemon has more to do
  int stop_ = -1;    // eventfd: stays readable once the runner stops
  std::atomic<std::size_t> connections_{0};
  // Touched by the accepting thread only, one at a time; atomic because
  // what orders them (the one-shot descriptor) is the kernel's.
  std::atomic<std::size_t> next_daemon_{0};

  mutable util::Mutex mu_;
  util::CondVar ended_;  // a thread ended
  std::deque<Request> queue_ GUARDED_BY(mu_);  // found, waiting for a thread
  std::size_t threads_ GUARDED_BY(mu_) = 0;
  std::size_t busy_ GUARDED_BY(mu_) = 0;  // threads serving a request
  bool stopping_ GUARDED_BY(mu_) = false;
  // Per daemon, by its index: connections to resume at its next run, left
  // by threads that found it running; whether it should run again at once.
  std::vector<std::vector<MHD_Connection*>> to_resume_ GUARDED_BY(mu_);
  std::vector<bool> pending_ GUARDED_BY(mu_);
};

}  // namespace net
