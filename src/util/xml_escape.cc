/*
 * Writes XML text and checks element names, one UTF-8 character at a time. Both public functions
 * decode the front of their view, act on that code point and cut its bytes off until nothing is
 * left. They differ on bytes that do not decode: the name check rejects the whole name, while the
 * escaper puts a replacement character in their place and goes on, so escaping has no failure
 * result.
 */
#include "util/xml_escape.h"

#include "util/utf8.h"

namespace util::xml {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Leaves out most control characters, the surrogates, U+FFFE and U+FFFF, none of which XML 1.0 can
// carry even as a reference.
bool InXmlRange(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// XML 1.0 (fifth edition) NameStartChar without ":".
bool IsNameStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool IsNcName(std::string_view name) {
  if (name.empty()) return false;
  for (bool first = true; !name.empty(); first = false) {
    char32_t cp = 0;
    const std::size_t len = util::DecodeUtf8(name, cp);
    // A colon is in neither table, so a prefixed name fails. "a1" passes but "1a" does not, as a
    // digit may only follow the first character.
    if (len == 0 || !(first ? IsNameStart(cp) : IsNameChar(cp))) return false;
    name.remove_prefix(len);
  }
  return true;
}

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    std::size_t len = util::DecodeUtf8(text, cp);
    if (len == 0) {
      out += kReplacement;  // one per stray byte
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\t': out += "&#x9;"; break;
      case '\n': out += "&#xA;"; break;
      case '\r': out += "&#xD;"; break;
      default:
        if (InXmlRange(cp)) {
          out.append(text.substr(0, len));
        } else {
          out += kReplacement;
        }
    }
    text.remove_prefix(len);
  }
  return out;
}

}  // namespace util::xml
