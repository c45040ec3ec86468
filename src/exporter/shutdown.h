// How a run ends before its work is done: SIGTERM and SIGINT (also as
// PID 1, where a signal without a handler is ignored). Until serve mode
// arms it, a signal ends the process at once as interrupted (status 128 +
// the signal's number): a one-shot or diagnostic run cut short is never a
// success. While armed, the first signal asks serve mode to stop instead
// (it stops accepting, lets answers in flight finish, ends with status 0);
// a second one ends the process at once.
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

  // Makes SIGTERM and SIGINT reach this object (main, once, before any
  // thread starts; the handlers stay until the process ends).
  void HandleSignals();

  // From now on a signal asks for the stop instead of ending the process.
  void Arm();

  // Asks for the stop, as a signal does once armed (tests; safe in a signal
  // handler).
  void RequestStop(int signal);

  // Blocks until the stop is asked for; returns the signal's number.
  int Wait();

 private:
  static void OnSignal(int signal);

  int pipe_[2] = {-1, -1};  // a signal handler may write; Wait reads
  std::atomic<bool> armed_{false};
};

// How long serve mode lets answers in flight finish after the stop.
inline constexpr std::chrono::seconds kStopGrace{5};

}  // namespace exporter
