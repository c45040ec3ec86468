#include "util/xml_escape.h"

#include "util/utf8.h"

namespace util::xml {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool InXmlRange(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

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
