#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Utf8, InvalidBytesEachBecomeOneReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},  // ä € 😀
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC0\xAF", fffd + fffd},                  // overlong "/"
      {"\xE0\x80\xAF", fffd + fffd + fffd},       // overlong, three bytes
      {"\xED\xA0\x80", fffd + fffd + fffd},       // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xE2\x82" "x", fffd + fffd + "x"},        // cut short inside the text
      {"x\xE2\x82", "x" + fffd + fffd},           // cut short at the end
      {"\x80", fffd},                             // a lone continuation byte
      {fffd, fffd},                               // a real U+FFFD stays
      {"a\0b"s, "a\0b"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::ToValidUtf8(c.in), c.want) << c.in;
    EXPECT_EQ(util::IsValidUtf8(c.in), c.in == c.want) << c.in;
  }
}

TEST(Utf8, Utf16leUnitsLowByteFirst) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"A", "A\0"s},
      {"\xC3\xA4", "\xE4\0"s},                        // U+00E4
      {"\xE2\x82\xAC", "\xAC\x20"s},                  // U+20AC
      {"\xF0\x9F\x98\x80", "\x3D\xD8\x00\xDE"s},      // U+1F600 as D83D DE00
      {"\xF4\x8F\xBF\xBF", "\xFF\xDB\xFF\xDF"s},      // U+10FFFF as DBFF DFFF
      {"a\xFF", "a\0\xFD\xFF"s},                      // invalid byte as U+FFFD
      {"a\xF0\x9F", "a\0\xFD\xFF\xFD\xFF"s},          // cut short at the end
  };
  for (const auto& c : cases) EXPECT_EQ(util::ToUtf16le(c.in), c.want) << c.in;
}

}  // namespace
