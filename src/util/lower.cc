#include "util/lower.h"

#include <locale.h>
#include <wctype.h>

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
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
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

}  // namespace util
