/*
 * Checks two ways of making arbitrary bytes printable. Quote wraps the text in double quotes and
 * escapes quotes and backslashes within it; OutsideText adds no quotes, leaves both of those
 * characters alone and limits the length. In the tables, both leave printable UTF-8 as it is and
 * escape control characters, invisible characters and bytes that aren't valid UTF-8.
 */
#include "util/quote.h"

#include <gtest/gtest.h>

namespace {

TEST(Quote, GoStyle) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff", "\"\\xff\""},
      {"a\xc3", "\"a\\xc3\""},              // truncated sequence
      {"\xc0\xaf", "\"\\xc0\\xaf\""},        // overlong form
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // surrogate
      {"\xc2\x85", "\"\\u0085\""},          // C1 control
      {"\xc2\xa0", "\"\\u00a0\""},          // no-break space
      {"\xe2\x80\x8b", "\"\\u200b\""},      // zero-width space
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},  // private use, plane 15
  };
  for (const Case& c : cases) EXPECT_EQ(util::Quote(c.in), c.out) << c.in;
}

}  // namespace

namespace {

// Only the offending character is replaced, not the sequence it starts: of a colour code just the
// ESC byte becomes \x1b, and "[31m" stays readable. Some literals are split, as in "\x9b" "2J",
// because a hex escape would otherwise swallow the digits that follow.
TEST(OutsideText, EscapesWhatCouldForgeOrColourALine) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Internal Server Error", "Internal Server Error"},
      {"a \"b\" c:\\d", "a \"b\" c:\\d"},  // quotes and backslashes stay
      {"one\ntwo\r\n", "one\\ntwo\\r\\n"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"\xc2\x9b" "2J", "\\u009b2J"},          // C1 control sequence introducer
      {"abc\xe2\x80\xae" "fdp.exe", "abc\\u202efdp.exe"},  // right-to-left override
      {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
      {"bad \xff\xfe", "bad \\xff\\xfe"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::OutsideText(c.in), c.out) << c.in;
}

// Text of exactly the limit passes unmarked; one byte more is cut to the limit and gets the
// marker, which is added on top of the limit and states the full length.
TEST(OutsideText, CutsLongTextAtWholeCharactersWithAMarker) {
  const std::size_t max = util::kMaxOutsideTextBytes;
  EXPECT_EQ(util::OutsideText(std::string(max, 'x')), std::string(max, 'x'));
  EXPECT_EQ(util::OutsideText(std::string(max + 1, 'x')),
            std::string(max, 'x') + "... [cut, " + std::to_string(max + 1) + " bytes in all]");
  EXPECT_EQ(util::OutsideText(std::string(60 << 20, 'x')).size(), max + std::string("... [cut, 62914560 bytes in all]").size());

  // A two-byte character or an escape never straddles the cut.
  std::string umlauts = "a";
  // This gives 1 + 2 * 3000 = 6001 bytes. Characters end at odd offsets, so with an even limit the
  // last whole one ends at max - 1.
  for (int i = 0; i < 3000; ++i) umlauts += "\xc3\xbc";
  const std::string cut = util::OutsideText(umlauts);
  EXPECT_EQ(cut.substr(0, cut.find("...")).size(), max - 1);
  std::string newlines(3000, '\n');
  const std::string escaped = util::OutsideText(newlines);
  std::string expected;
  // The limit counts escaped bytes: 3000 newlines would grow to 6000, and 2048 two-byte escapes
  // fill 4096.
  for (int i = 0; i < 2048; ++i) expected += "\\n";
  EXPECT_EQ(escaped.substr(0, escaped.find("...")), expected);
}

}  // namespace
