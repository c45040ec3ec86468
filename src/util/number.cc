#include "util/number.h"

#include <charconv>
#include <string>

namespace util {

namespace {

std::unexpected<Error> NumberError(std::string_view text, std::errc ec) {
  return Fail("parsing \"" + std::string(text) + "\": " +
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

}  // namespace util
