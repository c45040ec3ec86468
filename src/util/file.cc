#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/quote.h"

namespace util {

namespace {

// Whole multiples of 1 MiB are shown in that unit: 67108864 gives "64 MiB", 1000 gives "1000
// bytes".
std::string SizeText(std::size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// A path comes from options and definition files: shown escaped, and one with
// a NUL byte refused, since open() would quietly take the part before it.
std::string Shown(const std::string& path) { return OutsideText(path); }

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

Expected<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  if (HasNul(path)) return Fail("open " + Shown(path) + ": a file name cannot hold a NUL byte");
  // Opening a FIFO without O_NONBLOCK waits for a writer, for ever; a
  // device or a socket is no configuration either.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail("open " + Shown(path) + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail("open " + Shown(path) + ": not a regular file");
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string reason = std::strerror(errno);
      ::close(fd);
      return Fail("read " + Shown(path) + ": " + reason);
    }
    if (static_cast<std::size_t>(n) > max_bytes - content.size()) {
      ::close(fd);
      return Fail("read " + Shown(path) + ": larger than " + SizeText(max_bytes));
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Status WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  if (HasNul(path)) return Fail("open " + Shown(path) + ": a file name cannot hold a NUL byte");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail("open " + Shown(path) + ": " + std::strerror(errno));
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string reason = std::strerror(errno);
      ::close(fd);
      return Fail("write " + Shown(path) + ": " + reason);
    }
    // write() may take only part of the content; the loop goes on with the rest.
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  // A full disk may show only here (network file systems).
  if (::close(fd) != 0) return Fail("close " + Shown(path) + ": " + std::strerror(errno));
  return {};
}

}  // namespace util
