// UTF-8 reading that never fails, and the UTF-16LE form of a text.
//
// Every byte that does not start a valid sequence (shortest form, no
// surrogates, at most U+10FFFF, complete within the text) stands for
// U+FFFD on its own; decoding then goes on with the next byte. This holds
// for an incomplete sequence at the very end of a text as well.
#pragma once

#include <cstddef>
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

bool IsValidUtf8(std::string_view text);

// The text with every invalid byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view text);

// Appends the UTF-8 form of c (at most U+10FFFF).
void AppendUtf8(char32_t c, std::string& out);

// Two bytes per unit, low byte first, surrogate pairs above U+FFFF, no
// byte-order mark.
std::string ToUtf16le(std::string_view text);

}  // namespace util
