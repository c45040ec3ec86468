#include "util/number.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "util/ascii.h"
#include "util/quote.h"

namespace util {

namespace {

// The text is often a router's value: shown escaped and cut.
std::unexpected<Error> NumberError(std::string_view text, std::errc ec) {
  return Fail("parsing \"" + OutsideText(text) + "\": " +
              (ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax"));
}

// from_chars over all of digits, which must begin with a digit (or "-" when
// signed); nothing may follow.
template <class T>
Expected<T> Whole(std::string_view text, std::string_view digits) {
  if (digits.empty() || digits[0] == '+') return NumberError(text, std::errc::invalid_argument);
  T v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc{}) return NumberError(text, ec);
  if (end != digits.data() + digits.size()) return NumberError(text, std::errc::invalid_argument);
  return v;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// glibc's reading in the C locale, correctly rounded in every case: GCC 12's
// from_chars reports underflow as out of range, reads hexadecimal subnormals
// as zero and takes "p+-3" for an exponent. Sets whole when it read all of
// text.
double ReadDouble(std::string_view text, bool& whole) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string s(text);
  char* end = nullptr;
  const double d = strtod_l(s.c_str(), &end, c_locale);
  whole = end == s.c_str() + s.size();
  return d;
}

}  // namespace

Expected<std::uint64_t> ParseUint64(std::string_view text) {
  if (text.starts_with('-')) return NumberError(text, std::errc::invalid_argument);
  return Whole<std::uint64_t>(text, text);
}

Expected<std::int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return NumberError(text, std::errc::invalid_argument);
  }
  return Whole<std::int64_t>(text, digits);
}

Expected<double> ParseFloat(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (EqualFoldAscii(rest, "inf") || EqualFoldAscii(rest, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (rest.size() == text.size() && EqualFoldAscii(rest, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const std::string_view unsigned_text = rest;
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    rest.remove_prefix(2);
    // strtod takes the hexadecimal form with the exponent optional and
    // would read blanks and a sign; here the exponent is required and a
    // digit or the point comes first.
    if (rest.find_first_of("pP") == std::string_view::npos || !(IsHexDigit(rest[0]) || rest[0] == '.')) {
      return NumberError(text, std::errc::invalid_argument);
    }
    bool whole = false;
    const double value = ReadDouble(unsigned_text, whole);
    if (!whole) return NumberError(text, std::errc::invalid_argument);
    if (std::isinf(value)) return NumberError(text, std::errc::result_out_of_range);
    return negative ? -value : value;
  }
  if (rest.empty() || !((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '.')) {
    // Keeps from_chars from reading a sign or its own words (nan(...)) here.
    return NumberError(text, std::errc::invalid_argument);
  }
  double value = 0;
  const char* end = rest.data() + rest.size();
  const auto [ptr, ec] = std::from_chars(rest.data(), end, value);
  if (ptr != end) return NumberError(text, std::errc::invalid_argument);
  if (ec == std::errc::result_out_of_range) {
    bool whole = false;
    value = ReadDouble(unsigned_text, whole);
    if (std::isinf(value)) return NumberError(text, std::errc::result_out_of_range);
  } else if (ec != std::errc()) {
    return NumberError(text, ec);
  }
  return negative ? -value : value;
}

}  // namespace util
