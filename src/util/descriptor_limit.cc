/*
 * Lifts the soft descriptor limit towards the hard one, then asks the kernel again, so the result
 * is the limit in force whether or not raising it worked. Zero means that the limit could not be
 * read.
 */
#include "util/descriptor_limit.h"

#include <sys/resource.h>

#include <fstream>
#include <limits>

namespace util {
namespace {

// The highest limit the kernel accepts when the hard limit is unlimited.
rlim_t KernelCeiling() {
  std::ifstream in("/proc/sys/fs/nr_open");
  unsigned long long n = 0;
  if (in >> n && n > 0) return static_cast<rlim_t>(n);
  return 1u << 20;  // the kernel's default ceiling
}

std::size_t AsSize(rlim_t n) {
  if (n == RLIM_INFINITY || n > std::numeric_limits<std::size_t>::max()) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(n);
}

}  // namespace

std::size_t RaiseDescriptorLimit() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return 0;
  if (now.rlim_cur != now.rlim_max) {
    rlimit raised = now;
    raised.rlim_cur = now.rlim_max;
    // The kernel can refuse "unlimited" as a soft limit for descriptors, so a finite ceiling is
    // tried next.
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && now.rlim_max == RLIM_INFINITY) {
      raised.rlim_cur = KernelCeiling();
      // Skipped when it would lower the present soft limit.
      if (raised.rlim_cur > now.rlim_cur) (void)::setrlimit(RLIMIT_NOFILE, &raised);
    }
  }
  return DescriptorLimit();
}

std::size_t DescriptorLimit() {
  rlimit now{};
  if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return 0;
  return AsSize(now.rlim_cur);
}

}  // namespace util
