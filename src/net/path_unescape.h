// The percent-decoding the HTTP server applies to request paths (and query
// parts) before handlers see them.
#pragma once

#include <cstddef>

namespace net {

// Decodes the NUL-terminated text s in place and returns its new length:
// every "%" with two hexadecimal digits becomes that byte, except "%00",
// which stays as it is (the result is handed on as a C string, and a
// decoded NUL would cut "/metrics%00x" down to "/metrics"). A "%" without
// two digits after it stays, too.
std::size_t UnescapeInPlace(char* s);

}  // namespace net
