#include "util/lower.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(LowerTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"AA:BB:CC:0D:EE:FF", "aa:bb:cc:0d:ee:ff"},
           Case{"Laptop-Anna", "laptop-anna"},
           Case{"\xC3\x84PFEL", "\xC3\xA4pfel"},               // Ä
           Case{"\xD0\x90\xD0\x91", "\xD0\xB0\xD0\xB1"},       // Cyrillic А Б
           Case{"\xF0\x9F\x98\x80X", "\xF0\x9F\x98\x80x"},     // emoji unchanged
           Case{"A\xFF" "B", "a\xEF\xBF\xBD" "b"},             // invalid byte
           Case{"@AZ[`az{ MIXED-Case_0123 \x7F~", "@az[`az{ mixed-case_0123 \x7F~"},  // letters' neighbours
           Case{"ABCDEFGHIJKLMNOPQRSTUVWXYZ\xC3\x84", "abcdefghijklmnopqrstuvwxyz\xC3\xA4"},
       }) {
    EXPECT_EQ(ToLower(c.in), c.out) << c.in;
    std::string in_place = c.in;
    ToLowerInPlace(in_place);
    EXPECT_EQ(in_place, c.out) << c.in;
    // Only what follows a kept prefix, whatever the prefix holds.
    std::string after = std::string("K\xC3\x84:") + c.in;
    ToLowerInPlace(after, 4);
    EXPECT_EQ(after, std::string("K\xC3\x84:") + c.out) << c.in;
  }
}

}  // namespace
}  // namespace util
