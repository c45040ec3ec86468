// gzip compression of whole answers.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace serving {

// Appends the gzip-compressed form of data (RFC 1952).
util::Status Gzip(std::string_view data, std::string& out);

}  // namespace serving
