/*
 * Checks by table how text is made fit to stand in an XML document and which strings may serve as
 * XML names without a colon. Both functions work on UTF-8 bytes, so the rows probe malformed
 * sequences and the edges of the allowed code point ranges as well as plain ASCII.
 */
#include "util/xml_escape.h"

#include <gtest/gtest.h>

namespace util::xml {
namespace {

// A bare pointer, so a row that joins two of them has to turn the first into a std::string.
constexpr const char* kR = "\xEF\xBF\xBD";  // U+FFFD

// A malformed sequence costs one U+FFFD per byte, so E2 82 before an x gives two, while the
// well-formed but forbidden U+FFFE gives one for its three bytes. Text that already looks escaped
// is escaped again. The row with a NUL passes its length, as a plain literal would end there.
TEST(EscapeText, Table) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain text 123", "plain text 123"},
      {"\"'&<>", "&#34;&#39;&amp;&lt;&gt;"},
      {"\t\n\r", "&#x9;&#xA;&#xD;"},
      {"&amp;", "&amp;amp;"},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},  // 2, 3 and 4 bytes
      {"\xEF\xBF\xBD", kR},
      {std::string("a\0b", 3), std::string("a") + kR + "b"},
      {"\x01\x1F\x7F", std::string(kR) + kR + "\x7F"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", std::string(kR) + kR},                  // U+FFFE, U+FFFF
      {"\xFF", kR},                                                         // never a UTF-8 byte
      {"\x80x", std::string(kR) + "x"},                                     // stray continuation
      {"\xC3", kR},                                                         // cut short at the end
      {"\xE2\x82x", std::string(kR) + kR + "x"},                            // cut short, each byte replaced
      {"\xC0\x80", std::string(kR) + kR},                                   // overlong
      {"\xE0\x80\x80", std::string(kR) + kR + kR},                          // overlong
      {"\xED\xA0\x80", std::string(kR) + kR + kR},                          // surrogate
      {"\xF4\x90\x80\x80", std::string(kR) + kR + kR + kR},                 // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                             // U+10FFFF
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},                                     // U+D7FF
      {"\xEE\x80\x80", "\xEE\x80\x80"},                                     // U+E000
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeText(c.in), c.want) << ::testing::PrintToString(c.in);
}

// Some characters may continue a name but not start it, such as digits, the dot, U+00B7 and
// U+0300. Literals like "\xC2\xB7" "a" are split because the hex escape would otherwise take the a
// as another digit.
TEST(IsNcName, Table) {
  struct Case {
    std::string name;
    bool want;
  } cases[] = {
      {"GetInfo", true},
      {"X_ZVK_GetInfo", true},
      {"_a.b-c9", true},
      {"a\xC2\xB7\xCC\x80", true},  // U+00B7 and U+0300 after the first character
      {"\xC2\xB7" "a", false},
      {"\xCC\x80" "a", false},
      {"\xF0\x90\x80\x80", true},    // U+10000
      {"\xF3\xB0\x80\x80", false},   // U+F0000
      {"\xEF\xBF\xBE", false},        // U+FFFE
      {"", false},
      {"a:b", false},
      {".a", false},
      {"9a", false},
      {"a b", false},
      {"a>", false},
      {"a\xC3", false},  // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(IsNcName(c.name), c.want) << ::testing::PrintToString(c.name);
}

}  // namespace
}  // namespace util::xml
