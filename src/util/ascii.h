// Small helpers for ASCII text in protocols: header names, auth schemes,
// JSON keys matched ignoring case; what a header value can carry as it is.
#pragma once

#include <string>
#include <string_view>

namespace util {

constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// s with its ASCII letters in lower case; other bytes unchanged.
inline std::string LowerAscii(std::string s) {
  for (char& c : s) c = LowerAscii(c);
  return s;
}

// The blanks a caller trims; each protocol has its own.
// Optional white space around HTTP header items (RFC 9110 OWS).
inline constexpr std::string_view kHttpBlanks = " \t";
// OWS and line ends: a header line or a library's message as delivered.
inline constexpr std::string_view kLineBlanks = " \t\r\n";
// What C's isspace takes in the C locale.
inline constexpr std::string_view kCSpace = " \t\n\v\f\r";

// s without the bytes of blanks at its front and its end.
constexpr std::string_view TrimAscii(std::string_view s, std::string_view blanks) {
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Equal when ASCII letters are compared ignoring case; other bytes exactly.
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// True when s can stand in an HTTP header field value as it is: no ASCII
// control character but the tab (no line end, no NUL, no DEL).
constexpr bool IsFieldValueText(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

// True when s can stand between the double quotes of a quoted-string
// unescaped: field value text without `"` or `\`.
constexpr bool IsQuotableText(std::string_view s) {
  return IsFieldValueText(s) && s.find_first_of("\"\\") == std::string_view::npos;
}

}  // namespace util
