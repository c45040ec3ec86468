#include "util/json_duplicates.h"

#include <gtest/gtest.h>

namespace util::json {
namespace {

TEST(FindRepeatedKey, NamesTheFirstRepetitionWhereItLies) {
  const struct {
    const char* text;
    std::optional<std::string> repeated;
  } cases[] = {
      {R"({"a":1,"b":2})", std::nullopt},
      {R"({"a":{"x":1},"b":{"x":1}})", std::nullopt},  // one key in two objects
      {R"({"a":1,"A":2})", std::nullopt},              // compared exactly
      {R"({"a":1,"a":2})", "a"},
      {R"({"targets":{"attic":{},"cellar":{},"attic":{"x":1}}})", "targets.attic"},
      {R"({"t":[{"x":1},{"y":1,"y":2}]})", "t[1].y"},
      {R"([[1],[{"k":0,"k":0}]])", "[1][0].k"},
      {R"({"a":{"b":1,"b":2},"a":3})", "a.b"},  // the first in document order
      {R"({"t":{"x\ny":1,"x\ny":2}})", R"(t["x\ny"])"},  // escaped, on one line
      {R"({"a":1,"a")", std::nullopt},           // does not parse: the decoder says why
      {R"([1,2)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FindRepeatedKey(c.text), c.repeated) << c.text;
}

TEST(FindRepeatedKey, KeysInParts) {
  // A long key arrives in several parts; it is compared whole.
  const std::string long_key(100000, 'k');
  EXPECT_EQ(FindRepeatedKey("{\"" + long_key + "\":1,\"" + long_key + "x\":2}"), std::nullopt);
  EXPECT_EQ(FindRepeatedKey("{\"" + long_key + "\":1,\"" + long_key + "\":2}"), long_key);
}

}  // namespace
}  // namespace util::json
