// UTF-8 reading that never fails, and the UTF-16LE form of a text.
//
// Every byte that does not start a valid sequence (shortest form, no
// surrogates, at most U+10FFFF, complete within the text) stands for
// U+FFFD on its own; decoding then goes on with the next byte. This holds
// for an incomplete sequence at the very end of a text as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace util {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Length of the well-formed sequence at the front of text (not empty) and
// its code point; 0 when the first byte begins none.
std::size_t DecodeUtf8(std::string_view text, char32_t& cp);

// The code point at text[pos]; pos moves past it (by one for an invalid byte).
// pos must be below text.size().
char32_t NextCodePoint(std::string_view text, std::size_t& pos);

// Whether every byte is below 0x80. Most texts checked are short and plain
// ASCII (label values): their bytes are or-ed together, eight at a time,
// the last eight overlapping, without a call.
inline bool IsAscii(std::string_view text) {
  const std::size_t n = text.size();
  const auto word = [&text](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + at, 8);
    return w;
  };
  std::uint64_t any = 0;
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 <= n; at += 8) any |= word(at);
    any |= word(n - 8);
  } else {
    for (char c : text) any |= static_cast<std::uint8_t>(c);
  }
  return (any & 0x8080808080808080u) == 0;
}

// The whole check, for a text that is not plain ASCII.
bool IsValidNonAsciiUtf8(std::string_view text);

inline bool IsValidUtf8(std::string_view text) { return IsAscii(text) || IsValidNonAsciiUtf8(text); }

// The text with every invalid byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view text);

// Appends the UTF-8 form of c (at most U+10FFFF).
void AppendUtf8(char32_t c, std::string& out);

// Two bytes per unit, low byte first, surrogate pairs above U+FFFF, no
// byte-order mark.
std::string ToUtf16le(std::string_view text);

}  // namespace util
