#include "util/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

// Each protocol trims its own blanks: HTTP items only OWS, header lines and
// library messages also their line end, a number in a login answer what C's
// isspace takes.
TEST(TrimAscii, EachSetOfBlanks) {
  struct Case {
    std::string_view text, blanks, trimmed;
  } cases[] = {
      {" \ttext/plain\t ", util::kHttpBlanks, "text/plain"},
      {" q=0.5\r\n", util::kHttpBlanks, "q=0.5\r\n"},
      {" \tZavrik 7590\t \r\n", util::kLineBlanks, "Zavrik 7590"},
      {"a b\r", util::kLineBlanks, "a b"},
      {"\v 60\f\n", util::kLineBlanks, "\v 60\f"},
      {"\v 60\f\n", util::kCSpace, "60"},
      {"", util::kCSpace, ""},
      {" \t\r\n\v\f", util::kCSpace, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(util::TrimAscii(c.text, c.blanks), c.trimmed) << c.text;
}

TEST(LowerAscii, OnlyAsciiLetters) {
  EXPECT_EQ(util::LowerAscii(std::string("X_ZVK_GetInfo @[Z\xc3\x84]")), "x_zvk_getinfo @[z\xc3\x84]");
}

}  // namespace
