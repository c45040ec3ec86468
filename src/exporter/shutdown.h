// How a run ends before its work is done: SIGTERM and SIGINT (also as
// PID 1, where a signal without a handler is ignored). Until serve mode
// arms it, a signal ends the process at once as interrupted (status 128 +
// the signal's number): a one-shot or diagnostic run cut short is never a
// success. While armed, the first signal asks serve mode to stop instead
// (it stops accepting, lets answers in flight finish, ends with status 0);
// a second one ends the process at once.
//
// SIGHUP asks serve mode to read its configuration again. One that comes
// before serve mode runs waits for it (the reload follows at once: a file
// changed during start-up may have been read before the change); one-shot
// modes never ask, so it changes nothing there. After the stop it is
// ignored.
#pragma once

#include <atomic>
#include <chrono>

namespace exporter {

class Shutdown {
 public:
  Shutdown();
  ~Shutdown();
  Shutdown(const Shutdown&) = delete;
  Shutdown& operator=(const Shutdown&) = delete;

  // Makes SIGTERM, SIGINT and SIGHUP reach this object (main, once,
  // before any thread starts; the handlers stay until the process ends).
  // The rest below needs it called first.
  void HandleSignals();

  // From now on a signal asks for the stop instead of ending the process.
  void Arm();

  // Asks for the stop, as a signal does once armed (tests; safe in a signal
  // handler).
  void RequestStop(int signal);

  // Asks for a reload, as SIGHUP does (tests; safe in a signal handler).
  void RequestReload();

  // Blocks until the stop or a reload is asked for; returns the signal's
  // number (SIGHUP for a reload).
  int Wait();

 private:
  static void OnSignal(int signal);
  void Post(int signal);

  enum State { kUnarmed, kArmed, kStopping };

  int pipe_[2] = {-1, -1};  // a signal handler may write; Wait reads
  std::atomic<int> state_{kUnarmed};
};

// How long serve mode lets answers in flight finish after the stop.
inline constexpr std::chrono::seconds kStopGrace{5};

}  // namespace exporter
