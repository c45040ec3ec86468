// The number reader against glibc's correctly rounded strtod, and the
// default text form of doubles: shortest, in the right form, and read back
// to the same double.
#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "fuzz_util.h"
#include "util/number.h"
#include "util/value.h"

namespace {

// Holds the project's number functions against independent references: integers against
// std::to_string, parsed floats against strtod_l, and formatted doubles against std::to_chars. The
// input is first read as text by the integer and float checks. The format check then runs on up to
// two doubles, one copied from the first eight bytes and one parsed from the text, so it meets bit
// patterns that text seldom spells.
bool Digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// "007" becomes "7"; "000" and the empty string both become "0".
std::string WithoutLeadingZeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

// Comparing bits tells 0.0 from -0.0, which == would not; NaNs match whatever their payload.
bool SameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void CheckIntegers(std::string_view text) {
  auto u = util::ParseUint64(text);
  if (u) {
    FUZZ_CHECK(Digits(text), fuzz::Shown(text));
    FUZZ_CHECK(std::to_string(*u) == WithoutLeadingZeros(text), fuzz::Shown(text));
  } else if (Digits(text)) {
    FUZZ_CHECK(u.error().message.ends_with("value out of range"), u.error().message);
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so anything shorter must fit.
    FUZZ_CHECK(WithoutLeadingZeros(text).size() >= 20, fuzz::Shown(text));
  }

  std::string_view digits = text;
  bool minus = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    minus = digits[0] == '-';
    digits.remove_prefix(1);
  }
  auto i = util::ParseInt64(text);
  if (i) {
    FUZZ_CHECK(Digits(digits), fuzz::Shown(text));
    const std::string magnitude = WithoutLeadingZeros(digits);
    // "-007" must give "-7" and "+7" give "7"; "-0" reads as 0, which prints without a sign.
    FUZZ_CHECK(std::to_string(*i) == (minus && magnitude != "0" ? "-" : "") + magnitude, fuzz::Shown(text));
  } else if (Digits(digits)) {
    FUZZ_CHECK(i.error().message.ends_with("value out of range"), i.error().message);
  }
}

double Strtod(std::string_view text, bool& whole) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a terminating NUL, which a string_view does not promise.
  const std::string s(text);
  char* end = nullptr;
  const double d = strtod_l(s.c_str(), &end, c_locale);
  whole = end == s.c_str() + s.size();
  return d;
}

void CheckFloat(std::string_view text) {
  auto f = util::ParseFloat(text);
  if (text.find('\0') != std::string_view::npos) {
    FUZZ_CHECK(!f, "a NUL byte read as a number: " + fuzz::Shown(text));
    return;
  }
  bool whole = false;
  const double expected = Strtod(text, whole);
  // Other refusals go unchecked, since strtod also takes forms such as leading blanks.
  if (f) {
    FUZZ_CHECK(whole, "strtod reads less of " + fuzz::Shown(text));
    FUZZ_CHECK(SameDouble(*f, expected),
               fuzz::Shown(text) + ": " + util::FormatDouble(*f) + " != " + util::FormatDouble(expected));
  } else if (f.error().message.ends_with("value out of range")) {
    // Only overflow may be called out of range; a tiny number that strtod rounds to zero may not.
    FUZZ_CHECK(whole && std::isinf(expected), fuzz::Shown(text));
  }
}

void CheckFormat(double d) {
  const std::string text = util::FormatDouble(d);
  char buf[util::kMaxDoubleText];
  FUZZ_CHECK(std::string_view(buf, util::FormatDoubleTo(d, buf)) == text, text);

  auto back = util::ParseFloat(text);
  FUZZ_CHECK(back.has_value(), text + ": " + back.error().message);
  FUZZ_CHECK(SameDouble(*back, d), text);
  if (!std::isfinite(d)) return;

  // The shortest digits and the decimal exponent, as the standard library
  // finds them.
  char sci[64];
  const auto end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const std::string_view s(sci, static_cast<std::size_t>(end - sci));
  const std::size_t e = s.find('e');
  std::size_t digits = 0;
  for (char c : s.substr(0, e)) digits += c >= '0' && c <= '9';
  int exp = 0;
  std::string_view x = s.substr(e + 1);
  // from_chars takes a minus sign but no plus, so "+06" has to become "06".
  if (x.starts_with('+')) x.remove_prefix(1);
  std::from_chars(x.data(), x.data() + x.size(), exp);

  const bool exponent_form = text.find('e') != std::string::npos;
  // 100000 has exponent 5 and stays plain, while 1000000 has exponent 6 and needs an "e"; at the
  // small end 0.0001 is the last plain power of ten.
  FUZZ_CHECK(exponent_form == (exp < -4 || exp >= 6), text + " for exponent " + std::to_string(exp));
  std::size_t significant = 0;
  const std::string mantissa = text.substr(0, text.find('e'));
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first != std::string::npos) {
    const std::size_t last = mantissa.find_last_of("123456789");
    // Zeros count only between the outermost nonzero digits: 120000 has two significant digits,
    // 1.05 has three.
    for (std::size_t k = first; k <= last; ++k) significant += mantissa[k] >= '0' && mantissa[k] <= '9';
  } else {
    // Zero has no nonzero digit, yet its scientific form "0e+00" shows one.
    significant = 1;
  }
  FUZZ_CHECK(significant <= digits, text + " is longer than " + std::string(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  CheckIntegers(text);
  CheckFloat(text);
  if (size >= 8) {
    double d;
    std::memcpy(&d, data, 8);
    CheckFormat(d);
  }
  auto f = util::ParseFloat(text);
  if (f) CheckFormat(*f);
  return 0;
}
