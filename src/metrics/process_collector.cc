#include "metrics/process_collector.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace metrics {
namespace {

// Reads a small /proc file whole; empty on failure.
std::string ReadProcFile(const char* path) {
  std::string out;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string_view NextField(std::string_view& s) {
  std::size_t start = s.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    s = {};
    return {};
  }
  std::size_t end = s.find(' ', start);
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
        boot_time_(BootTime()) {}

  void Describe(DescSink& sink) override {
    for (const Desc* d : {&cpu_, &open_fds_, &max_fds_, &vsize_, &max_vsize_, &rss_, &start_time_}) {
      sink.Describe(*d);
    }
  }

  void Collect(SampleSink& sink) override {
    auto put = [&sink](const Desc& desc, ValueType type, double value) {
      (void)sink.Collect(desc, type, value);
    };
    CollectStat(put);
    if (int fds = options_.count_open_fds(); fds >= 0) put(open_fds_, ValueType::Gauge, fds);
    double v;
    if (SoftLimit(RLIMIT_NOFILE, v)) put(max_fds_, ValueType::Gauge, v);
    if (SoftLimit(RLIMIT_AS, v)) put(max_vsize_, ValueType::Gauge, v);
  }

  bool Cheap() const override { return true; }

 private:
  template <class Put>
  void CollectStat(Put& put) {
    const std::string stat = ReadProcFile("/proc/self/stat");
    // The command name in parentheses may hold blanks; fields follow the last ")".
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return;
    std::string_view rest = std::string_view(stat).substr(close + 1);
    std::uint64_t field[25] = {};
    for (int i = 3; i <= 24; ++i) {
      std::string_view f = NextField(rest);
      if (f.empty()) return;
      if (i >= 14) ParseU64(f, field[i]);
    }
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    put(cpu_, ValueType::Counter, static_cast<double>(field[14] + field[15]) / ticks);
    put(vsize_, ValueType::Gauge, static_cast<double>(field[23]));
    put(rss_, ValueType::Gauge, static_cast<double>(field[24]) * page);
    if (boot_time_ > 0) put(start_time_, ValueType::Gauge, static_cast<double>(field[22]) / ticks + boot_time_);
  }

  static double BootTime() {
    const std::string stat = ReadProcFile("/proc/stat");
    std::size_t pos = stat.find("\nbtime ");
    if (pos == std::string::npos) return 0;
    std::string_view line = std::string_view(stat).substr(pos + 7);
    line = line.substr(0, line.find('\n'));
    std::uint64_t v;
    if (!ParseU64(line, v)) return 0;
    return static_cast<double>(v);
  }

  const ProcessCollectorOptions options_;
  Desc cpu_, open_fds_, max_fds_, vsize_, max_vsize_, rss_, start_time_;
  // Read once: /proc/stat is costly to produce on hosts with many CPUs,
  // and the boot time in it never changes.
  const double boot_time_;
};

}  // namespace

std::shared_ptr<Collector> NewProcessCollector(ProcessCollectorOptions options) {
  return std::make_shared<ProcessCollector>(options);
}

}  // namespace metrics
