// make soak: the exporter in serve mode for SOAK_SECONDS (default 600)
// while the simulated router cycles through faults, a few seconds each
// with a healthy phase between, and 8 clients scrape 20 times a second in
// all. Resources are read at two checkpoints in the same quiet state (a
// healthy stretch longer than a lifetime, then the clients disconnected):
// after the warm-up and at the end. Checks: the resident set at the end
// within 10 % of the warm-up one, descriptors and threads back to the
// warm-up counts, every answer outside stalling phases a 200, the router
// asked for no key in the second half that the first did not ask for (a
// cache that keeps growing), and a flat second half: the resident set's
// slope over it within SOAK_MAX_SLOPE KiB per minute (default 10) either
// way. Prints the resident set minute by minute. Exit status 1 when a
// check fails.
//
// make soak-asan: the same with the exporter built with ASan and UBSan;
// LeakSanitizer checks for leaks when serve mode ends on SIGTERM (the
// resident-set checks are left out: the sanitizer's own memory counts).
//
// At the end the exporter gets SIGTERM and must end with status 0.
//
// make memcheck (--memcheck): a short run of the same kind with the
// exporter under valgrind's memcheck; passes when valgrind reports no
// invalid access and no lost block.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "stress/fault_plan.h"
#include "stress/harness.h"
#include "stress/scrapers.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

using stress::SteadyClock;
using Seconds = std::chrono::seconds;

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

struct Sample {
  double t;
  long rss_kib;
};

// The resident set's slope in KiB per minute: the median of the slopes
// between every two samples (Theil-Sen), which a few seconds of a large
// answer in flight cannot tilt as they tilt a least-squares line.
double SlopeKibPerMinute(const std::vector<Sample>& samples) {
  std::vector<double> slopes;
  slopes.reserve(samples.size() * samples.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (std::size_t j = i + 1; j < samples.size(); ++j) {
      if (samples[j].t > samples[i].t) {
        slopes.push_back(static_cast<double>(samples[j].rss_kib - samples[i].rss_kib) / (samples[j].t - samples[i].t));
      }
    }
  }
  if (slopes.empty()) return 0;
  auto mid = slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2);
  std::nth_element(slopes.begin(), mid, slopes.end());
  return *mid * 60;
}

struct Stall {
  SteadyClock::time_point from, to;
};

class Soak {
 public:
  Soak(bool memcheck) : memcheck_(memcheck) {}
  int Run();

 private:
  // Faults cleared, a healthy stretch, clients disconnected: the state in
  // which both checkpoints are read.
  stress::ProcStats Checkpoint(const char* name);
  void Sleep(Seconds d);
  void FaultsUntil(SteadyClock::time_point end);
  void SampleNow();
  void PrintMallocStats();
  // Moves the router's request log into keys_.
  void NoteKeys();

  const bool memcheck_;
  router_sim::RouterSim* sim_ = nullptr;
  stress::Scrapers* scrapers_ = nullptr;
  pid_t pid_ = 0;
  const e2e::ChildProcess* exporter_ = nullptr;
  SteadyClock::time_point start_;
  Seconds phase_{4};
  Seconds settle_{40};
  std::vector<stress::FaultStep> faults_;
  std::size_t next_fault_ = 0;
  std::vector<Stall> stalls_;
  std::vector<Sample> samples_;
  std::map<std::string, int> applied_;
  bool died_ = false;
  Seconds malloc_every_{0};  // SOAK_MALLOC_STATS: seconds between heap figures; 0: none
  SteadyClock::time_point last_malloc_stats_;
  // The cache keys the router was asked for, in the first half and in the
  // second: a key set that keeps growing is a cache that does.
  std::set<std::string> keys_[2];
  double half_ = 0;  // seconds from start_
};

void Soak::NoteKeys() {
  std::set<std::string>& into = keys_[stress::Seconds(start_, SteadyClock::now()) < half_ ? 0 : 1];
  for (auto& [key, n] : stress::CountCalls(sim_->Requests()).per_key) into.insert(key);
  sim_->ClearRequests();
}

// With SOAK_MALLOC_STATS=N, every N seconds and at each checkpoint gdb
// makes the exporter print glibc's malloc_stats() (to its standard error),
// which tells heap in use (a leak grows it) from heap held (fragmentation
// and arenas grow that alone).
void Soak::PrintMallocStats() {
  last_malloc_stats_ = SteadyClock::now();
  const std::size_t from = exporter_->Stderr().size();
  const std::string gdb = "gdb -p " + std::to_string(pid_) +
                          " -batch -ex 'call (void) malloc_stats()' >/dev/null 2>&1";
  if (std::system(gdb.c_str()) != 0) {
    std::printf("  malloc_stats: gdb failed\n");
    return;
  }
  const std::string stats = exporter_->Stderr().substr(from);
  int arenas = 0;
  for (std::size_t at = 0; (at = stats.find("Arena ", at)) != std::string::npos; ++at) ++arenas;
  std::smatch m;
  if (std::regex_search(stats, m, std::regex(R"(Total \(incl. mmap\):\s+system bytes\s+=\s+(\d+)\s+in use bytes\s+=\s+(\d+))"))) {
    std::printf("  malloc at %4.0f s: RSS %.1f MiB, %d arenas, %.2f MiB held, %.2f MiB in use\n",
                stress::Seconds(start_, SteadyClock::now()),
                static_cast<double>(stress::ReadProcStats(pid_).rss_kib) / 1024, arenas,
                std::stod(m[1]) / 1048576, std::stod(m[2]) / 1048576);
  } else {
    std::printf("  malloc_stats: no figures (a rebuilt binary leaves gdb without symbols)\n");
  }
  std::fflush(stdout);
}

void Soak::SampleNow() {
  stress::ProcStats s = stress::ReadProcStats(pid_);
  if (!s.alive) died_ = true;
  samples_.push_back({stress::Seconds(start_, SteadyClock::now()), s.rss_kib});
}

void Soak::Sleep(Seconds d) {
  const auto end = SteadyClock::now() + d;
  while (SteadyClock::now() < end && !died_) {
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(Seconds(1), end - SteadyClock::now()));
    SampleNow();
    if (malloc_every_.count() > 0 && SteadyClock::now() - last_malloc_stats_ >= malloc_every_) PrintMallocStats();
  }
}

void Soak::FaultsUntil(SteadyClock::time_point end) {
  while (SteadyClock::now() + 2 * phase_ <= end && !died_) {
    const stress::FaultStep& f = faults_[next_fault_++ % faults_.size()];
    ++applied_[f.name];
    const auto from = SteadyClock::now();
    f.apply(*sim_);
    Sleep(phase_);
    sim_->ClearFaults();  // also ends hung answers
    if (f.stalls) stalls_.push_back({from, SteadyClock::now()});
    Sleep(phase_);
    NoteKeys();
  }
}

stress::ProcStats Soak::Checkpoint(const char* name) {
  sim_->ClearFaults();
  Sleep(settle_);
  NoteKeys();
  scrapers_->Pause();
  // Connection threads end once their clients have gone.
  stress::ProcStats s = stress::ReadProcStats(pid_);
  for (int i = 0, same = 0; i < 60 && same < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    stress::ProcStats now = stress::ReadProcStats(pid_);
    same = now.threads == s.threads && now.fds == s.fds ? same + 1 : 0;
    s = now;
  }
  std::printf("%-9s at %4.0f s: RSS %.1f MiB, %d descriptors, %d threads\n", name,
              stress::Seconds(start_, SteadyClock::now()), static_cast<double>(s.rss_kib) / 1024, s.fds, s.threads);
  std::fflush(stdout);
  if (malloc_every_.count() > 0) PrintMallocStats();
  scrapers_->Resume();
  return s;
}

int Soak::Run() {
  const int seconds = memcheck_ ? EnvInt("MEMCHECK_SECONDS", 200) : EnvInt("SOAK_SECONDS", 600);
  const int clients = memcheck_ ? 2 : EnvInt("SOAK_CLIENTS", 8);
  const int rate = memcheck_ ? 2 : EnvInt("SOAK_RATE", 20);  // scrapes per second, all clients together
  // Under memcheck the phases are shorter, so that every fault comes once.
  phase_ = Seconds(EnvInt("SOAK_PHASE_SECONDS", memcheck_ ? 3 : 4));
  malloc_every_ = Seconds(EnvInt("SOAK_MALLOC_STATS", 0));
  half_ = seconds / 2.0;

  router_sim::Options so;
  so.username = stress::kUser;
  so.password = stress::kPassword;
  so.latency = std::chrono::milliseconds(2);
  so.large_body_bytes = 4u << 20;
  so.threads = 64;
  router_sim::RouterSim sim(so);
  if (auto st = sim.Start(); !st) {
    std::fprintf(stderr, "router simulator: %s\n", st.error().message.c_str());
    return 1;
  }
  sim_ = &sim;
  faults_ = stress::SoakFaults(sim);
  // The soak's warm-up goes through every fault once (and at least a tenth
  // of the run), so that each kind of answer has been allocated for before
  // the resident set is measured: a fault seen for the first time after
  // warm-up grows the heaps and the threads' allocator caches once, which
  // is no creep.
  const Seconds cycle = static_cast<Seconds::rep>(faults_.size()) * 2 * phase_;
  const Seconds warm_faults = std::max(Seconds(seconds / 10), memcheck_ ? 4 * phase_ : cycle);
  if (Seconds(seconds) < warm_faults + 2 * settle_ + 4 * phase_) {
    std::fprintf(stderr, "soak: at least %lld seconds\n",
                 static_cast<long long>((warm_faults + 2 * settle_ + 4 * phase_).count()));
    return 2;
  }

  e2e::TempDir dir;
  stress::WriteDefinitions(ZX_SOURCE_DIR, dir.path(), 30);
  const char* log_env = std::getenv("MEMCHECK_LOG");
  // Absolute: valgrind runs in the exporter's scratch directory.
  const std::string log =
      std::filesystem::absolute(log_env != nullptr && *log_env != '\0' ? log_env : "memcheck.log").string();
  std::vector<std::string> wrapper;
  if (const char* env = std::getenv("SOAK_EXPORTER_ENV"); env != nullptr && *env != '\0') {
    wrapper = {"/usr/bin/env", env};  // e.g. GLIBC_TUNABLES=... for allocator experiments
  }
  if (memcheck_) {
    wrapper = {"/usr/bin/valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite,indirect",
                "--errors-for-leak-kinds=definite,indirect", "--track-origins=yes", "--num-callers=30",
                "--suppressions=" ZX_SOURCE_DIR "/tools/stress/valgrind.supp",
                "--log-file=" + log};
  }
  stress::ExporterRun exporter =
      stress::StartExporter(ZX_EXPORTER_PATH, dir.path(), sim, wrapper, Seconds(memcheck_ ? 120 : 30));
  if (!exporter.process) return 1;
  pid_ = exporter.process->pid();
  exporter_ = exporter.process.get();

  std::printf("%s: %d s, %d clients, %d scrapes/s, faults of %lld s with healthy phases between\n",
              memcheck_ ? "memcheck" : "soak", seconds, clients, rate, static_cast<long long>(phase_.count()));
  std::fflush(stdout);
  start_ = SteadyClock::now();
  const auto end = start_ + Seconds(seconds);
  stress::Scrapers scrapers({.port = exporter.port,
                             .clients = clients,
                             .interval = std::chrono::milliseconds(1000 * clients / rate),
                             .timeout = Seconds(memcheck_ ? 60 : 10)});
  scrapers_ = &scrapers;

  FaultsUntil(start_ + warm_faults);
  const stress::ProcStats warm = Checkpoint("warmed up");
  FaultsUntil(end - settle_);
  const stress::ProcStats last = Checkpoint("end");
  scrapers.Stop();

  // Answers: those that overlapped a stall (or its aftermath, up to the
  // client's limit) are counted apart.
  const auto limit = Seconds(memcheck_ ? 60 : 10);
  int total = 0, ok = 0, stalled = 0, stalled_ok = 0;
  std::map<std::string, int> failures;
  for (const stress::Scrape& s : scrapers.Take()) {
    bool in_stall = false;
    for (const Stall& st : stalls_) in_stall = in_stall || (s.start < st.to + limit && s.end > st.from);
    const bool good = s.status == 200;
    (in_stall ? stalled : total) += 1;
    (in_stall ? stalled_ok : ok) += good ? 1 : 0;
    if (!good && !in_stall) ++failures[s.status == 0 ? s.error : "status " + std::to_string(s.status)];
  }
  std::vector<Sample> second_half;
  for (const Sample& s : samples_) {
    if (s.t >= seconds / 2.0) second_half.push_back(s);
  }
  const double slope = SlopeKibPerMinute(second_half);
  const int max_slope = EnvInt("SOAK_MAX_SLOPE", 10);  // KiB per minute, either way

  std::printf("answers outside stalls: %d of %d were 200\n", ok, total);
  for (const auto& [what, n] : failures) std::printf("  %s: %d\n", what.c_str(), n);
  std::printf("answers during stalls: %d of %d were 200\n", stalled_ok, stalled);
  std::printf("faults applied:");
  for (const auto& [name, n] : applied_) std::printf(" %s %d,", name.c_str(), n);
  std::printf("\n");
  std::printf("RSS: %.1f MiB after warm-up, %.1f MiB at the end (%+.1f %%), peak %.1f MiB, "
              "second-half slope %+.1f KiB/min\n",
              static_cast<double>(warm.rss_kib) / 1024, static_cast<double>(last.rss_kib) / 1024,
              100.0 * static_cast<double>(last.rss_kib - warm.rss_kib) / static_cast<double>(warm.rss_kib),
              static_cast<double>(last.peak_kib) / 1024, slope);
  std::printf("RSS by minute (MiB, the last sample of each):");
  for (std::size_t i = 0, minute = 1; i < samples_.size(); ++i) {
    if (i + 1 == samples_.size() || samples_[i + 1].t >= 60.0 * static_cast<double>(minute)) {
      std::printf(" %.2f", static_cast<double>(samples_[i].rss_kib) / 1024);
      while (i + 1 < samples_.size() && samples_[i + 1].t >= 60.0 * static_cast<double>(minute)) ++minute;
    }
  }
  std::printf("\n");
  std::printf("descriptors %d -> %d, threads %d -> %d\n", warm.fds, last.fds, warm.threads, last.threads);
  std::size_t new_keys = 0;
  for (const std::string& k : keys_[1]) new_keys += keys_[0].count(k) == 0 ? 1 : 0;
  std::printf("router keys asked: %zu in the first half, %zu in the second, %zu of them new\n", keys_[0].size(),
              keys_[1].size(), new_keys);

  bool passed = true;
  auto check = [&passed](bool good, const std::string& what) {
    if (!good) {
      std::printf("FAILED: %s\n", what.c_str());
      passed = false;
    }
  };
  check(!died_ && stress::ReadProcStats(pid_).alive, "the exporter ended during the run");
  check(total > 0 && ok == total, "answers other than 200 outside stalls");
  // Under ASan the resident set holds the sanitizer's quarantine and
  // shadow: only leaks and answers are checked.
  if (!memcheck_ && !kAddressSanitizer) {
    check(std::abs(last.rss_kib - warm.rss_kib) * 10 <= warm.rss_kib, "RSS at the end not within 10 % of warm-up");
    check(last.fds <= warm.fds, "more descriptors open than after warm-up");
    check(last.threads <= warm.threads, "more threads than after warm-up");
    check(std::abs(slope) <= max_slope, "RSS slope over the second half beyond " + std::to_string(max_slope) +
                                            " KiB/min");
    check(new_keys == 0, "keys in the second half that the first did not ask");
  }

  // Serve mode ends in order on SIGTERM (status 0), so that valgrind and
  // LeakSanitizer check for leaks at its end; a leak found makes the status
  // another (LeakSanitizer's report is on the exporter's standard error).
  // valgrind checks for leaks as the process ends, which takes a while.
  ::kill(pid_, SIGTERM);
  const int status = exporter.process->Wait(memcheck_ ? std::chrono::minutes(3) : std::chrono::minutes(1));
  std::printf("after SIGTERM: status %d%s\n", status, exporter.process->Killed() ? " (killed by a signal)" : "");
  if (status != 0) {
    const std::string err = exporter.process->Stderr();
    std::printf("exporter's standard error (last 4000 bytes):\n%s\n",
                err.substr(err.size() > 4000 ? err.size() - 4000 : 0).c_str());
  }
  check(status == 0 && !exporter.process->Killed(), "serve mode did not end with status 0 after SIGTERM");
  if (memcheck_) {
    const std::string report = e2e::ReadFile(log);
    std::smatch m;
    const bool summary = std::regex_search(report, m, std::regex(R"(ERROR SUMMARY: (\d+) errors)"));
    std::printf("valgrind: %s\n", summary ? m[0].str().c_str() : "no summary");
    for (const char* kind : {"definitely lost", "indirectly lost", "possibly lost", "still reachable"}) {
      std::smatch k;
      if (std::regex_search(report, k, std::regex(std::string(kind) + R"(: ([\d,]+) bytes in ([\d,]+) blocks)"))) {
        std::printf("  %s\n", k[0].str().c_str());
      }
    }
    check(summary && m[1] == "0", "valgrind reports errors (log: " + log + ")");
    if (!passed) {
      // The first lines of each error report say what and where.
      std::regex first(R"(==\d+== (Invalid|Conditional|Use of|Syscall|Mismatched|Source and|Argument|\d[\d,]* bytes in)[^\n]*\n(==\d+==    [^\n]*\n){0,6})");
      int shown = 0;
      for (std::sregex_iterator it(report.begin(), report.end(), first), e; it != e && shown < 20; ++it, ++shown) {
        std::printf("%s\n", it->str().c_str());
      }
    }
  }
  std::printf(passed ? "%s: passed\n" : "%s: FAILED\n", memcheck_ ? "memcheck" : "soak");
  return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool memcheck = argc > 1 && std::string_view(argv[1]) == "--memcheck";
  return Soak(memcheck).Run();
}
