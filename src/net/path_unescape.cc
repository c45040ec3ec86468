/*
 * Percent-decodes a C string within its own buffer; the write position never passes the read
 * position, since three characters shrink to one.
 */
#include "net/path_unescape.h"

namespace net {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t UnescapeInPlace(char* s) {
  char* out = s;
  for (const char* in = s; *in != '\0';) {
    // Tested left to right, so nothing past the final NUL is read.
    if (in[0] == '%' && in[1] != '\0' && in[2] != '\0') {
      const int hi = HexValue(in[1]), lo = HexValue(in[2]);
      if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
        *out++ = static_cast<char>(hi * 16 + lo);
        in += 3;
        continue;
      }
    }
    *out++ = *in++;
  }
  *out = '\0';
  return static_cast<std::size_t>(out - s);
}

}  // namespace net
