#include "util/lower.h"

#include <locale.h>
#include <cstdint>
#include <cstring>
#include <wctype.h>

#include "util/ascii.h"
#include "util/utf8.h"

namespace util {
namespace {

// The C.UTF-8 character classes, independent of the process's locale.
locale_t Utf8Ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // Plain ASCII is the common case (MAC addresses, most host names).
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) {
    char c = text[pos++];
    out += LowerAscii(c);
  }
  if (pos == text.size()) return out;
  const locale_t loc = Utf8Ctype();
  while (pos < text.size()) {
    char32_t c = NextCodePoint(text, pos);
    if (loc != static_cast<locale_t>(0)) {
      c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
    } else if (c >= U'A' && c <= U'Z') {
      c = c - U'A' + U'a';
    }
    AppendUtf8(c, out);
  }
  return out;
}

void ToLowerInPlace(std::string& text, std::size_t from) {
  // Eight bytes at a time while they are ASCII: a byte in 'A'..'Z' gets
  // 0x20 added, found by two additions that carry into its top bit.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kTops = 0x8080808080808080u;
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if ((w & kTops) != 0) break;
    const std::uint64_t above_a = w + (0x80 - 'A') * kOnes;  // top bit set from 'A' on
    const std::uint64_t above_z = w + (0x80 - 'Z' - 1) * kOnes;  // top bit set after 'Z'
    w |= ((above_a & ~above_z) & kTops) >> 2;
    std::memcpy(text.data() + i, &w, 8);
  }
  for (; i < text.size(); ++i) {
    char& c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      std::string lowered = ToLower(std::string_view(text).substr(from));
      text.replace(from, std::string::npos, lowered);
      return;
    }
    c = LowerAscii(c);
  }
}

}  // namespace util
