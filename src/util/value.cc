/*
 * Formats typed values and doubles as text. ToText wraps AppendText, and FormatDouble wraps
 * FormatDoubleTo, which writes to a caller's buffer and returns a length without adding a
 * terminator. FormatDoubleTo settles NaN, infinities and whole numbers below 2^53 first; the rest
 * gets scientific digits from to_chars, which stay as they are or are rewritten in plain form in
 * the same buffer.
 */
#include "util/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace util {

std::string ToText(const Value& v) {
  std::string out;
  AppendText(out, v);
  return out;
}

void AppendText(std::string& out, const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    out += *s;
  } else if (const auto* b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (std::holds_alternative<std::monostate>(v)) {
    out += "<nil>";
  } else {
    // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
    // room.
    char buf[24];
    char* end = std::holds_alternative<std::uint64_t>(v)
                          ? std::to_chars(buf, buf + sizeof buf, std::get<std::uint64_t>(v)).ptr
                          : std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v)).ptr;
    out.append(buf, static_cast<std::size_t>(end - buf));
  }
}

std::size_t FormatDoubleTo(double d, char (&buf)[kMaxDoubleText]) {
  auto put = [&buf](std::string_view text) {
    std::memcpy(buf, text.data(), text.size());
    return text.size();
  };
  if (std::isnan(d)) return put("NaN");
  if (std::isinf(d)) return put(d > 0 ? "+Inf" : "-Inf");
  // Whole numbers below 2^53 (most counters and gauges): their shortest
  // round-trip digits are their decimal digits without trailing zeros, so
  // both forms come from integer formatting, several times cheaper than the
  // general path.
  if (std::fabs(d) < 9007199254740992.0 && d == std::trunc(d)) {
    // Zero is handled apart because the integer conversion below would lose the sign of -0.
    if (d == 0) return put(std::signbit(d) ? "-0" : "0");
    const auto whole = static_cast<std::int64_t>(d);
    if (std::fabs(d) < 1e6) return std::to_chars(buf, buf + sizeof buf, whole).ptr - buf;
    char digits[20];
    char* end = std::to_chars(digits, digits + sizeof digits, whole < 0 ? -whole : whole).ptr;
    // The exponent must be taken before the trailing zeros go. For -1500000 there are seven
    // digits, so exp10 is 6; stripping leaves "15" and the result is "-1.5e+06".
    const int exp10 = static_cast<int>(end - digits) - 1;
    while (end[-1] == '0') --end;
    char* p = buf;
    if (whole < 0) *p++ = '-';
    *p++ = digits[0];
    // A single digit gets no point: 1000000 becomes "1e+06".
    if (end - digits > 1) {
      *p++ = '.';
      p = std::copy(digits + 1, end, p);
    }
    *p++ = 'e';
    *p++ = '+';
    // Pads the exponent to two digits, as the scientific form of to_chars does.
    if (exp10 < 10) *p++ = '0';
    return std::to_chars(p, buf + kMaxDoubleText, exp10).ptr - buf;
  }
  // Shortest round-trip digits in scientific form tell the decimal exponent.
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', sci.ptr - buf));
  int exp = 0;
  const char* exp_text = e + 1;
  // from_chars accepts a minus sign but not a plus.
  if (*exp_text == '+') ++exp_text;
  std::from_chars(exp_text, sci.ptr, exp);
  if (exp < -4 || exp >= 6) return sci.ptr - buf;
  // The plain form of the same digits (at most 17, and 4 leading zeros).
  const bool negative = buf[0] == '-';
  // The digits are copied out first, since the plain form overwrites the buffer they stand in.
  char digits[20];
  int n = 0;
  for (const char* q = buf + negative; q < e; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  // A minus sign is already in place and is kept.
  char* p = buf + negative;
  if (exp >= 0) {
    // 1234.5 arrives as "1.2345e+03": exp is 3, so four digits go before the point and "5" after
    // it.
    for (int i = 0; i <= exp; ++i) *p++ = i < n ? digits[i] : '0';
    if (n > exp + 1) {
      *p++ = '.';
      p = std::copy(digits + exp + 1, digits + n, p);
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    // 0.00025 has exp -4, so three zeros follow the point before "25".
    p = std::fill_n(p, -exp - 1, '0');
    p = std::copy(digits, digits + n, p);
  }
  return static_cast<std::size_t>(p - buf);
}

std::string FormatDouble(double d) {
  char buf[kMaxDoubleText];
  return std::string(buf, FormatDoubleTo(d, buf));
}

}  // namespace util
