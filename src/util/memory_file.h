// Bytes held in an anonymous, sealed file in memory and named by a path
// (/proc/self/fd/N), for a library that takes its input only as a file
// name: libcurl's GnuTLS build reads trusted certificates so, and reads
// them again for every connection, so handing it the user's file would
// make a file changed or removed after start matter.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace util {

class MemoryFile {
 public:
  // The error reads "memfd_create: <reason>" or "write <name>: <reason>".
  static Expected<MemoryFile> Create(std::string_view name, std::string_view content);

  MemoryFile(MemoryFile&& other) noexcept;
  MemoryFile& operator=(MemoryFile&& other) noexcept;
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile();

  // Opens the content afresh from its start, for reading.
  const std::string& path() const { return path_; }

 private:
  explicit MemoryFile(int fd);
  int fd_ = -1;
  std::string path_;
};

}  // namespace util
