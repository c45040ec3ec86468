#include "net/mhd_runner.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace net {
namespace {

// Identifies the runner's own descriptors among the events; a daemon's
// events carry its index.
constexpr std::uint64_t kListenId = ~std::uint64_t{0};
constexpr std::uint64_t kPauseId = kListenId - 1;
constexpr std::uint64_t kKickId = kListenId - 2;
constexpr std::uint64_t kStopId = kListenId - 3;

// A daemon is run again at once while it has more to do; past this many
// runs in a row another thread takes over, so the requests found meanwhile
// are not held up.
constexpr int kMaxRunsInARow = 16;
// Connections accepted per wake before other events get their turn.
constexpr int kAcceptsInARow = 64;
// How long accepting pauses when the process is out of descriptors.
constexpr long kPauseNanoseconds = 100'000'000;
// How long it pauses while connections closed to make room end.
constexpr long kRoomPauseNanoseconds = 5'000'000;

// The daemons' descriptors and the listening socket each wake one waiting
// thread, and no other until that one has handled them and armed them
// again. A thread that is about to run a daemon anyway disarms it first:
// the events its own run causes (a sent answer makes the socket writable)
// then wake no other thread for nothing.
constexpr std::uint32_t kArmed = EPOLLIN | EPOLLONESHOT;

void CloseIfOpen(int fd) {
  if (fd >= 0) ::close(fd);
}

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

MhdRunner::MhdRunner(Options options, ServeFn serve, AcceptFn accept, MakeRoomFn make_room)
    : options_(options), serve_(std::move(serve)), accept_(std::move(accept)), make_room_(std::move(make_room)) {}

MhdRunner::~MhdRunner() {
  Stop();
  CloseIfOpen(events_);
  CloseIfOpen(pause_);
  CloseIfOpen(kick_);
  CloseIfOpen(stop_);
}

void MhdRunner::Stop() {
  {
    util::MutexLock lock(mu_);
    stopping_ = true;
  }
  if (stop_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
  }
  {
    util::MutexLock lock(mu_);
    while (threads_ != 0) ended_.Wait(lock);
  }
}

void MhdRunner::AddDaemon(MHD_Daemon* daemon) {
  auto d = std::make_unique<Daemon>();
  d->mhd = daemon;
  daemons_.push_back(std::move(d));
  util::MutexLock lock(mu_);
  to_resume_.emplace_back();
  pending_.push_back(false);
}

util::Status MhdRunner::Start(int listen_fd) {
  listen_fd_ = listen_fd;
  events_ = ::epoll_create1(EPOLL_CLOEXEC);
  pause_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  kick_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (events_ < 0 || pause_ < 0 || kick_ < 0 || stop_ < 0) {
    return util::Fail(std::string("epoll: ") + std::strerror(errno));
  }
  auto add = [this](int fd, std::uint64_t id, std::uint32_t events) {
    epoll_event ev{.events = events, .data = {.u64 = id}};
    return ::epoll_ctl(events_, EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  bool ok = add(listen_fd_, kListenId, kArmed) && add(pause_, kPauseId, EPOLLIN) && add(kick_, kKickId, EPOLLIN) &&
            add(stop_, kStopId, EPOLLIN);
  for (std::size_t i = 0; ok && i < daemons_.size(); ++i) {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemons_[i]->mhd, MHD_DAEMON_INFO_EPOLL_FD);
    if (info == nullptr || info->epoll_fd < 0) return util::Fail("the server has no epoll descriptor");
    daemons_[i]->fd = info->epoll_fd;
    ok = add(daemons_[i]->fd, i, kArmed);
  }
  if (!ok) return util::Fail(std::string("epoll: ") + std::strerror(errno));
  util::MutexLock lock(mu_);
  StartThread();
  if (threads_ == 0) return util::Fail("cannot start a server thread");
  return {};
}

void MhdRunner::Found(Request r) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(r.connection, MHD_CONNECTION_INFO_DAEMON);
  for (std::size_t i = 0; info != nullptr && i < daemons_.size(); ++i) {
    if (daemons_[i]->mhd == info->daemon) r.daemon = i;
  }
  Daemon& d = *daemons_[r.daemon];
  d.mu.AssertHeld();  // found during MHD_run, which runs under it
  // The first request of a run is for the thread running MHD; others wait
  // for a thread at once, not only once the run is over.
  if (!d.own) {
    d.own = r;
    return;
  }
  util::MutexLock lock(mu_);
  queue_.push_back(r);
  Kick(1);
}

std::size_t MhdRunner::threads() const {
  util::MutexLock lock(mu_);
  return threads_;
}

void MhdRunner::StartThread() {
  ++threads_;
  try {
    // Detached: a thread that ends touches nothing of the runner after its
    // last unlock, and the destructor waits for that.
    std::thread([this] { Run(); }).detach();
  } catch (const std::system_error&) {
    --threads_;
  }
}

void MhdRunner::Kick(std::size_t n) {
  if (n == 0) return;
  const std::uint64_t count = n;
  (void)!::write(kick_, &count, sizeof count);
}

void MhdRunner::PauseAccepting(long nanoseconds) {
  const itimerspec later{.it_interval = {}, .it_value = {.tv_sec = 0, .tv_nsec = nanoseconds}};
  (void)::timerfd_settime(pause_, 0, &later, nullptr);
}

void MhdRunner::Arm(int fd, std::uint64_t id, bool on) {
  epoll_event ev{.events = on ? kArmed : EPOLLONESHOT, .data = {.u64 = id}};
  (void)::epoll_ctl(events_, EPOLL_CTL_MOD, fd, &ev);
}

void MhdRunner::Keep(std::optional<Request>& own, std::optional<Request> more) {
  if (!more) return;
  if (!own) {
    own = more;
    return;
  }
  util::MutexLock lock(mu_);
  queue_.push_back(*more);
  Kick(1);
}

void MhdRunner::Run() {
  std::optional<Request> own;
  Request next;
  const int linger_ms = static_cast<int>(options_.linger.count());
  for (;;) {
    while (Take(own, next)) own = Serve(next);
    {
      util::MutexLock lock(mu_);
      if (stopping_) break;
    }
    epoll_event ev[8];
    const int n = ::epoll_wait(events_, ev, 8, linger_ms);
    if (n == 0) {
      // Without work for the whole linger time: end, unless no other
      // thread would be left waiting.
      util::MutexLock lock(mu_);
      if (threads_ - busy_ > 1) break;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      const std::uint64_t id = ev[i].data.u64;
      if (id == kListenId) {
        Keep(own, Accept());
      } else if (id == kPauseId) {
        std::uint64_t expirations;
        (void)!::read(pause_, &expirations, sizeof expirations);
        Arm(listen_fd_, kListenId, true);
      } else if (id == kKickId) {
        std::uint64_t token;
        (void)!::read(kick_, &token, sizeof token);  // one per wake; another thread may have taken it
        std::vector<std::size_t> pending;
        {
          util::MutexLock lock(mu_);
          for (std::size_t d = 0; d < daemons_.size(); ++d) {
            if (pending_[d]) {
              pending_[d] = false;
              pending.push_back(d);
            }
          }
        }
        for (std::size_t d : pending) Keep(own, RunDaemon(d, nullptr));
      } else if (id < daemons_.size()) {
        Keep(own, RunDaemon(id, nullptr));
      }
    }
  }
  util::MutexLock lock(mu_);
  --threads_;
  ended_.NotifyAll();
}

std::optional<MhdRunner::Request> MhdRunner::Accept() {
  std::optional<Request> own;
  for (int i = 0; i < kAcceptsInARow; ++i) {
    if (connections_.load(std::memory_order_relaxed) >= options_.connection_limit + options_.room_being_made) {
      // The connections closed to make room have not all ended yet: the
      // next ones wait in the listen queue meanwhile, not closed.
      PauseAccepting(kRoomPauseNanoseconds);
      return own;
    }
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (OutOfDescriptors(errno)) {
        // Retrying at once would find the same: wait a moment, or spin.
        PauseAccepting(kPauseNanoseconds);
        return own;
      }
      break;  // EAGAIN: no more for now
    }
    if (connections_.load(std::memory_order_relaxed) >= options_.connection_limit && !(make_room_ && make_room_())) {
      ::close(fd);
      continue;
    }
    // Counted from here, not once a daemon reports it started: a daemon
    // with threads of its own starts it later, and a burst of accepts
    // would go past the limit meanwhile.
    connections_.fetch_add(1, std::memory_order_relaxed);
    if (accept_(fd, reinterpret_cast<const sockaddr*>(&peer), size)) continue;
    const std::size_t d = next_daemon_.fetch_add(1, std::memory_order_relaxed) % daemons_.size();
    Arm(daemons_[d]->fd, d, false);  // this thread runs it next
    {
      util::MutexLock lock(daemons_[d]->mu);
      // MHD owns the socket from here on, and closes it when it fails.
      if (MHD_add_connection(daemons_[d]->mhd, fd, reinterpret_cast<sockaddr*>(&peer), size) != MHD_YES) Closed();
    }
    Keep(own, RunDaemon(d, nullptr));
  }
  Arm(listen_fd_, kListenId, true);
  return own;
}

std::optional<MhdRunner::Request> MhdRunner::RunDaemon(std::size_t index, MHD_Connection* resume) {
  Daemon& d = *daemons_[index];
  if (resume != nullptr) {
    util::MutexLock lock(mu_);
    to_resume_[index].push_back(resume);
  }
  std::optional<Request> own;
  // A thread woken for the daemon's events finds its descriptor disarmed;
  // one that comes to resume a connection disarms it itself.
  bool armed = resume != nullptr;
  for (;;) {
    // One thread runs the daemon; another that comes meanwhile leaves its
    // connection to it, so no thread waits for the lock.
    if (!d.mu.try_lock()) return own;
    if (armed) Arm(d.fd, index, false);
    bool pending = false;
    {
      util::MutexLock lock(d.mu, std::adopt_lock);
      for (int runs = 1;; ++runs) {
        ResumeWaiting(d, index);
        (void)MHD_run(d.mhd);
        if (!DaemonHasWork(d, index)) break;
        // With a request of its own to serve, or after many runs, this
        // thread leaves the rest of the daemon's work to another.
        if (d.own || runs == kMaxRunsInARow) {
          pending = true;
          break;
        }
      }
      if (!own) {
        own.swap(d.own);
      } else if (d.own) {
        util::MutexLock lock(mu_);
        queue_.push_back(*d.own);
        d.own.reset();
        Kick(1);
      }
    }
    // Events that come from now on, while this thread serves or waits, wake
    // a waiting thread (at once, when some came since the run).
    Arm(d.fd, index, true);
    armed = true;
    util::MutexLock lock(mu_);
    if (pending) {
      pending_[index] = true;
      Kick(1);
      return own;
    }
    // A resume pushed by a thread whose try_lock this one made fail is
    // seen here, after mu was given back: run again for it (the header's
    // "no resume is lost").
    if (to_resume_[index].empty()) return own;
  }
}

bool MhdRunner::DaemonHasWork(Daemon& d, std::size_t index) {
  {
    util::MutexLock lock(mu_);
    if (!to_resume_[index].empty()) return true;
  }
  MHD_UNSIGNED_LONG_LONG wait = 0;
  if (MHD_get_timeout(d.mhd, &wait) == MHD_YES && wait == 0) return true;
  // Events that came during the run, MHD's own among them (a connection it
  // watches again reports writable at once): handled here, they wake no
  // other thread once the descriptor is armed.
  pollfd p{.fd = d.fd, .events = POLLIN, .revents = 0};
  return ::poll(&p, 1, 0) > 0;
}

void MhdRunner::ResumeWaiting(Daemon&, std::size_t index) {
  std::vector<MHD_Connection*> resume;
  {
    util::MutexLock lock(mu_);
    resume.swap(to_resume_[index]);
  }
  for (MHD_Connection* c : resume) MHD_resume_connection(c);
}

bool MhdRunner::Take(std::optional<Request>& own, Request& next) {
  util::MutexLock lock(mu_);
  if (own) {
    next = *own;
    own.reset();
  } else if (!queue_.empty()) {
    next = queue_.front();
    queue_.pop_front();
  } else {
    return false;
  }
  // The last thread waiting for events is replaced before it serves; when
  // no thread may be added, it goes on waiting and the request waits for
  // a thread that finishes.
  if (threads_ - busy_ <= 1 && !stopping_) {
    if (threads_ < options_.max_threads) StartThread();
    if (threads_ - busy_ <= 1) {
      queue_.push_front(next);
      return false;
    }
  }
  ++busy_;
  return true;
}

std::optional<MhdRunner::Request> MhdRunner::Serve(const Request& r) {
  serve_(r);
  std::optional<Request> own = RunDaemon(r.daemon, r.connection);  // sends the answer
  util::MutexLock lock(mu_);
  --busy_;
  return own;
}

}  // namespace net
