// Lower-casing of texts that may hold any Unicode letters (host names).
#pragma once

#include <string>
#include <string_view>

namespace util {

// Every code point mapped by Unicode's simple lower-case mapping; bytes that
// are not valid UTF-8 become U+FFFD.
std::string ToLower(std::string_view text);

// The same in place; plain ASCII (the common case) without allocating.
void ToLowerInPlace(std::string& text);

}  // namespace util
