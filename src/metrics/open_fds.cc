#include "metrics/open_fds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace metrics {

int OpenFdsFromSize() {
  struct stat st {};
  // Kernels before 6.2 give 0; a process always has the descriptor a
  // listing opens, so a true count is never 0.
  if (::stat("/proc/self/fd", &st) != 0 || st.st_size <= 0 || st.st_size >= INT_MAX) return -1;
  return static_cast<int>(st.st_size) + 1;
}

// Read with getdents64 into a buffer on the stack: opendir's 32 KB directory
// buffer cost more than the reading.
int OpenFdsByListing() {
  const int fd = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  alignas(8) char buf[4096];
  int count = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0) {
      count = -1;
      break;
    }
    if (n == 0) break;
    for (long off = 0; off < n;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      std::uint16_t reclen;
      std::memcpy(&reclen, buf + off + 16, sizeof reclen);
      if (buf[off + 19] != '.') ++count;
      off += reclen;
    }
  }
  ::close(fd);
  return count;
}

int CountOpenFds() {
  const int n = OpenFdsFromSize();
  return n >= 0 ? n : OpenFdsByListing();
}

}  // namespace metrics
