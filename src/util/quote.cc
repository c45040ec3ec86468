/*
 * Escapes text one code point at a time. Quote and OutsideText run the same loop: DecodeUtf8
 * measures the sequence at the front, AppendEscaped writes its form, and the view moves on by that
 * length, or by one byte where the length is 0, so the loop ends on malformed input too. They
 * differ in the quoting flag and in the cut that OutsideText applies to the escaped length.
 */
#include "util/quote.h"

#include <algorithm>

#include "util/utf8.h"

namespace util {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Both ends are inclusive.
struct Range {
  char32_t lo, hi;
};

// Code points outside ASCII that are not graphic: C1 controls, format
// characters, separators other than the ASCII space, private use and
// non-characters. Unassigned code points count as printable.
constexpr Range kNonPrintable[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

// ASCII is settled by the first test, so the table needs entries from 0x80 on only.
bool IsPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  for (const Range& range : kNonPrintable) {
    if (r >= range.lo && r <= range.hi) return false;
  }
  return true;
}

// Writes exactly the given number of digits, highest first and zero-padded: 0x7F with 4 digits
// gives "007f".
void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Appends the escaped form of the code point (or invalid byte, len 0) at
// the front of text.
void AppendEscaped(std::string& out, std::string_view text, char32_t r, std::size_t len, bool quoting) {
  // This case must come first, since r holds no usable code point when len is 0.
  if (len == 0) {
    out += "\\x";
    AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    return;
  }
  // Both characters are printable, so this has to precede the test that copies them unchanged.
  if (quoting && (r == '"' || r == '\\')) {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrintable(r)) {
    out.append(text.substr(0, len));
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    char32_t r;
    const std::size_t len = DecodeUtf8(text, r);
    AppendEscaped(out, text, r, len, /*quoting=*/true);
    text.remove_prefix(len == 0 ? 1 : len);
  }
  out += '"';
  return out;
}

std::string OutsideText(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxOutsideTextBytes) + 40);
  std::string_view rest = text;
  while (!rest.empty()) {
    char32_t r;
    const std::size_t len = DecodeUtf8(rest, r);
    const std::size_t before = out.size();
    AppendEscaped(out, rest, r, len, /*quoting=*/false);
    // The limit counts escaped bytes: 2048 newlines become 4096 bytes and pass, one more causes
    // the cut. The marker is added on top of the limit.
    if (out.size() > kMaxOutsideTextBytes) {
      // Whole characters and escapes only.
      out.resize(before);
      out += "... [cut, " + std::to_string(text.size()) + " bytes in all]";
      break;
    }
    rest.remove_prefix(len == 0 ? 1 : len);
  }
  return out;
}

}  // namespace util
