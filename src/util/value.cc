#include "util/value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace util {

std::string ToText(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "<nil>"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::uint64_t u) const { return std::to_string(u); }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
  };
  return std::visit(Visitor{}, v);
}

std::size_t FormatDoubleTo(double d, char (&buf)[kMaxDoubleText]) {
  auto put = [&buf](std::string_view text) {
    std::memcpy(buf, text.data(), text.size());
    return text.size();
  };
  if (std::isnan(d)) return put("NaN");
  if (std::isinf(d)) return put(d > 0 ? "+Inf" : "-Inf");
  // Shortest round-trip digits in scientific form tell the decimal exponent.
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* e = static_cast<const char*>(std::memchr(buf, 'e', sci.ptr - buf));
  int exp = 0;
  const char* digits = e + 1;
  if (*digits == '+') ++digits;
  std::from_chars(digits, sci.ptr, exp);
  if (exp < -4 || exp >= 6) return sci.ptr - buf;
  auto fix = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return fix.ptr - buf;
}

std::string FormatDouble(double d) {
  char buf[kMaxDoubleText];
  return std::string(buf, FormatDoubleTo(d, buf));
}

}  // namespace util
