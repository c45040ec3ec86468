#include "exporter/shutdown.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "exporter/exit_status.h"

namespace exporter {
namespace {

// The one object signals reach: a handler takes no argument.
std::atomic<Shutdown*> signal_target{nullptr};

}  // namespace

Shutdown::Shutdown() = default;

Shutdown::~Shutdown() {
  Shutdown* self = this;
  signal_target.compare_exchange_strong(self, nullptr);
  if (pipe_[0] >= 0) ::close(pipe_[0]);
  if (pipe_[1] >= 0) ::close(pipe_[1]);
}

void Shutdown::HandleSignals() {
  // Non-blocking: a handler must never wait on a full pipe. Made here, not
  // in the constructor: a program a reload builds to read its files into
  // takes no descriptors for signals it never handles.
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  signal_target.store(this);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void Shutdown::OnSignal(int signal) {
  Shutdown* self = signal_target.load();
  if (self != nullptr && signal == SIGHUP) return self->RequestReload();
  int armed = kArmed;
  if (self == nullptr || !self->state_.compare_exchange_strong(armed, kStopping)) {
    // Console writes are flushed one by one: nothing is left in a buffer.
    ::_exit(ExitInterrupted(signal));
  }
  self->Post(signal);
}

void Shutdown::Arm() {
  int unarmed = kUnarmed;
  state_.compare_exchange_strong(unarmed, kArmed);
}

void Shutdown::RequestStop(int signal) {
  state_.store(kStopping);
  Post(signal);
}

void Shutdown::RequestReload() {
  if (state_.load() != kStopping) Post(SIGHUP);
}

void Shutdown::Post(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  (void)!::write(pipe_[1], &byte, 1);
  errno = saved;
}

int Shutdown::Wait() {
  for (;;) {
    unsigned char byte = 0;
    if (::read(pipe_[0], &byte, 1) == 1) return byte;
    pollfd p{pipe_[0], POLLIN, 0};
    ::poll(&p, 1, -1);
  }
}

}  // namespace exporter
