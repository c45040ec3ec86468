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
