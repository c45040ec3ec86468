// Strict decimal integer parsing: the whole text, no white space.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace util {

// Digits only, no sign; errors read `parsing "x": invalid syntax` or
// `parsing "x": value out of range`.
Expected<std::uint64_t> ParseUint64(std::string_view text);

// An optional "+" or "-", then digits.
Expected<std::int64_t> ParseInt64(std::string_view text);

}  // namespace util
