// Strict number parsing: the whole text, no white space. Errors read
// `parsing "x": invalid syntax` or `parsing "x": value out of range`, x
// the text in the form of util::OutsideText.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace util {

// Digits only, no sign.
Expected<std::uint64_t> ParseUint64(std::string_view text);

// An optional "+" or "-", then digits.
Expected<std::int64_t> ParseInt64(std::string_view text);

// With an optional sign: decimal digits with an optional fraction and
// exponent ("12", "1.5", ".5", "5.", "1e-3"); the hexadecimal form with a
// mandatory binary exponent ("0x1.8p3"); "Inf" or "Infinity" in any letter
// case; and, unsigned only, "NaN" in any letter case. Correctly rounded: a
// value too large for a double is out of range, one too close to zero
// becomes a zero of its sign.
Expected<double> ParseFloat(std::string_view text);

}  // namespace util
