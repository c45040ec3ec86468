/*
 * Decodes, checks and converts UTF-8, with DecodeUtf8 as the one place that decides what is well
 * formed. NextCodePoint turns its 0 into U+FFFD and a step of one byte, which guarantees progress.
 * The validity check and the repair look at the size of that step and not at the returned value,
 * because a genuine U+FFFD in the text is valid and takes three bytes.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace util {

// The lead byte gives the length and top bits, and each further byte adds six: E2 82 AC goes 0x2,
// 0x82, 0x20AC. On a return of 0, cp may be unset or half built and must not be used.
std::size_t DecodeUtf8(std::string_view text, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  // The second byte's range excludes overlong forms, surrogates and code
  // points above U+10FFFF up front, as in the Unicode table of well-formed
  // sequences.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    // For example, ED A0 80 would decode to the surrogate U+D800; with hi at 0x9F its second byte
    // is refused.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 upwards cannot start a sequence.
    return 0;
  }
  // Must precede the loop, which reads up to len bytes.
  if (len > text.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const std::uint8_t b = byte(i);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

char32_t NextCodePoint(std::string_view text, std::size_t& pos) {
  char32_t cp;
  const std::size_t len = DecodeUtf8(text.substr(pos), cp);
  if (len == 0) {
    ++pos;
    return kReplacementChar;
  }
  pos += len;
  return cp;
}

bool IsValidNonAsciiUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Runs of ASCII are the common case: eight bytes at a time.
    if (pos + 8 <= text.size()) {
      // A word with any top bit set falls through to the single-byte steps below, which find the
      // exact position.
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      if ((word & 0x8080808080808080u) == 0) {
        pos += 8;
        continue;
      }
    }
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    // Only an invalid byte moves by one from a non-ASCII byte.
    const std::size_t start = pos;
    NextCodePoint(text, pos);
    if (pos - start == 1) return false;
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    NextCodePoint(text, pos);
    // ASCII also moves by one, hence the second test.
    if (pos - start == 1 && static_cast<std::uint8_t>(text[start]) >= 0x80) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string ToUtf16le(std::string_view text) {
  std::string out;
  // Enough for any input: one byte yields at most one two-byte unit, and a four-byte sequence
  // yields two units.
  out.reserve(text.size() * 2);
  const auto unit = [&](char32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = NextCodePoint(text, pos);
    if (cp < 0x10000) {
      unit(cp);
    } else {
      // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

// The lead byte marks the length and holds the top bits, the others carry six bits each: U+00E9
// becomes C3 A9.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace util
