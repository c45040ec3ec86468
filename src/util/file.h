// Whole-file reading.
#pragma once

#include <string>

#include "util/error.h"

namespace util {

// The whole content of the file at path (relative to the working
// directory); the error reads "open <path>: <reason>" or "read <path>: ...".
Expected<std::string> ReadFile(const std::string& path);

}  // namespace util
