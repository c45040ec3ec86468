// Scrape clients for the load and soak runs: threads that GET "/metrics"
// over kept-alive connections, as Prometheus servers do, and record every
// answer with its start and end.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "util/mutex.h"

namespace stress {

using SteadyClock = std::chrono::steady_clock;

struct Scrape {
  SteadyClock::time_point start, end;
  long status = 0;            // 0: no answer (transport error or client time limit)
  bool has_marker = false;    // the body holds ScraperOptions::marker
  std::string error;          // for status 0
};

struct ScraperOptions {
  int port = 0;
  int clients = 8;
  // Between the starts of one client's scrapes; 0: back to back.
  std::chrono::milliseconds interval{0};
  std::chrono::seconds timeout{10};  // Prometheus' default scrape timeout, also sent as the header
  std::string marker;                // a text the body is checked for
};

class Scrapers {
 public:
  explicit Scrapers(ScraperOptions options);
  ~Scrapers();  // Stop()
  Scrapers(const Scrapers&) = delete;
  Scrapers& operator=(const Scrapers&) = delete;

  // Every client finishes its scrape and closes its connection; returns
  // once all are idle. Resume() starts them again on new connections.
  void Pause();
  void Resume();
  void Stop();

  // The scrapes recorded since the last call.
  std::vector<Scrape> Take();

 private:
  void Run(int index);

  ScraperOptions options_;
  util::Mutex mu_;
  util::CondVar cv_;
  bool paused_ GUARDED_BY(mu_) = false;
  bool stopped_ GUARDED_BY(mu_) = false;
  int idle_ GUARDED_BY(mu_) = 0;  // clients waiting while paused
  std::vector<Scrape> scrapes_ GUARDED_BY(mu_);
  std::vector<std::thread> threads_;
};

}  // namespace stress
