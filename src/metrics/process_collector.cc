#include "metrics/process_collector.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace metrics {
namespace {

// Reads a small /proc file whole into out; false on failure.
bool ReadProcFile(const char* path, std::string& out) {
  out.clear();
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return !out.empty();
}

std::string_view NextField(std::string_view& s) {
  std::size_t start = s.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    s = {};
    return {};
  }
  std::size_t end = s.find_first_of(" \n", start);
  if (end == std::string_view::npos) end = s.size();
  std::string_view field = s.substr(start, end - start);
  s.remove_prefix(end);
  return field;
}

bool ParseU64(std::string_view text, std::uint64_t& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// The soft limit of a resource, as /proc/self/limits shows it; unlimited as
// the largest 64-bit value, as the Prometheus clients report it. Asked of
// the kernel directly: cheaper than producing and parsing that file.
bool SoftLimit(int resource, double& out) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return false;
  out = limit.rlim_cur == RLIM_INFINITY ? static_cast<double>(std::numeric_limits<std::uint64_t>::max())
                                        : static_cast<double>(limit.rlim_cur);
  return true;
}

// The boot time from /proc/stat; 0 when unknown.
double BootTime() {
  std::string stat;
  if (!ReadProcFile("/proc/stat", stat)) return 0;
  std::size_t pos = stat.find("\nbtime ");
  if (pos == std::string::npos) return 0;
  std::string_view line = std::string_view(stat).substr(pos + 7);
  line = line.substr(0, line.find('\n'));
  std::uint64_t v;
  if (!ParseU64(line, v)) return 0;
  return static_cast<double>(v);
}

// Seconds since the epoch at which the process started (field 22 of
// /proc/self/stat, in clock ticks after boot); negative when unknown.
double StartTime() {
  std::string stat;
  if (!ReadProcFile("/proc/self/stat", stat)) return -1;
  // The command name in parentheses may hold blanks; fields follow the last ")".
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  std::uint64_t ticks = 0;
  for (int i = 3; i <= 22; ++i) {
    const std::string_view f = NextField(rest);
    if (f.empty() || (i == 22 && !ParseU64(f, ticks))) return -1;
  }
  const double boot = BootTime();
  if (boot <= 0) return -1;
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) + boot;
}

class ProcessCollector final : public Collector {
 public:
  explicit ProcessCollector(ProcessCollectorOptions options)
      : options_(options),
        cpu_("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", {}),
        open_fds_("process_open_fds", "Number of open file descriptors.", {}),
        max_fds_("process_max_fds", "Maximum number of open file descriptors.", {}),
        vsize_("process_virtual_memory_bytes", "Virtual memory size in bytes.", {}),
        max_vsize_("process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.", {}),
        rss_("process_resident_memory_bytes", "Resident memory size in bytes.", {}),
        start_time_("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", {}),
        start_seconds_(StartTime()),
        page_size_(static_cast<double>(::sysconf(_SC_PAGESIZE))) {}

  void Describe(DescSink& sink) override {
    for (const Desc* d : {&cpu_, &open_fds_, &max_fds_, &vsize_, &max_vsize_, &rss_, &start_time_}) {
      sink.Describe(*d);
    }
  }

  // Each figure from its cheapest source: /proc/self/stat walks every
  // thread and formats fifty fields, which with dozens of serving threads
  // cost more than the rest of the answer outside the collection pass.
  void Collect(SampleSink& sink) override {
    auto put = [&sink](const Desc& desc, ValueType type, double value) { (void)sink.Collect(desc, type, value); };
    // User and system time of all threads, as utime + stime of
    // /proc/self/stat but not cut to clock ticks.
    if (timespec t{}; ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) == 0) {
      put(cpu_, ValueType::Counter, static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9);
    }
    CollectStatm(put);
    if (int fds = options_.count_open_fds(); fds >= 0) put(open_fds_, ValueType::Gauge, fds);
    double v;
    if (SoftLimit(RLIMIT_NOFILE, v)) put(max_fds_, ValueType::Gauge, v);
    if (SoftLimit(RLIMIT_AS, v)) put(max_vsize_, ValueType::Gauge, v);
    if (start_seconds_ >= 0) put(start_time_, ValueType::Gauge, start_seconds_);
  }

  bool Cheap() const override { return true; }

 private:
  // The virtual and resident size in pages, the first two fields of
  // /proc/self/statm (the same figures as fields 23 and 24 of
  // /proc/self/stat, without the walk over threads).
  template <class Put>
  void CollectStatm(Put& put) {
    char buf[256];
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return;
    std::string_view rest(buf, static_cast<std::size_t>(n));
    std::uint64_t size = 0, resident = 0;
    if (!ParseU64(NextField(rest), size) || !ParseU64(NextField(rest), resident)) return;
    put(vsize_, ValueType::Gauge, static_cast<double>(size) * page_size_);
    put(rss_, ValueType::Gauge, static_cast<double>(resident) * page_size_);
  }

  const ProcessCollectorOptions options_;
  Desc cpu_, open_fds_, max_fds_, vsize_, max_vsize_, rss_, start_time_;
  // Read once: it never changes, and /proc/stat, which holds the boot time
  // it counts from, is costly to produce on hosts with many CPUs.
  const double start_seconds_;
  const double page_size_;
};

}  // namespace

std::shared_ptr<Collector> NewProcessCollector(ProcessCollectorOptions options) {
  return std::make_shared<ProcessCollector>(options);
}

}  // namespace metrics
