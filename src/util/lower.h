// Lower-casing of texts that may hold any Unicode letters (host names).
#pragma once

#include <string>
#include <string_view>

namespace util {

// Every code point mapped by Unicode's simple lower-case mapping; bytes that
// are not valid UTF-8 become U+FFFD.
std::string ToLower(std::string_view text);

// The same in place for the bytes of text from from on (a value at the end
// of a longer text); plain ASCII (the common case) without allocating.
void ToLowerInPlace(std::string& text, std::size_t from = 0);

}  // namespace util
