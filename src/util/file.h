// Whole-file reading and writing.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "util/error.h"

namespace util {

// The whole content of the regular file at path (relative to the working
// directory); the error reads "open <path>: <reason>" or "read <path>: ...".
// Anything else (a FIFO, a device, a directory) fails at once with "open
// <path>: not a regular file", without waiting for a writer. A file with
// more than max_bytes fails ("read <path>: larger than 64 MiB") once that
// much has been read, whatever its size said when it was opened.
Expected<std::string> ReadFile(const std::string& path,
                               std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Creates or truncates the file at path and writes content; a new file gets
// mode (before the umask), an existing one keeps its permissions. The error
// reads "open <path>: <reason>", "write <path>: ..." or "close <path>: ...".
Status WriteFile(const std::string& path, std::string_view content, mode_t mode);

}  // namespace util
