/*
 * Checks that an action is get-only when it has at least one argument and none whose direction is
 * exactly "in"; "IN", "input" and an empty direction therefore do not count as input.
 */
#include "zavrik_upnp/model.h"

#include <gtest/gtest.h>

namespace zavrik_upnp {
namespace {

TEST(IsGetOnly, Table) {
  struct Case {
    std::vector<std::string> directions;
    bool want;
  } cases[] = {
      {{}, false},
      {{"out"}, true},
      {{"out", "out"}, true},
      {{"out", "in", "out"}, false},
      {{"in"}, false},
      {{"IN"}, true},
      {{"input", "In"}, true},
      {{""}, true},
  };
  for (const auto& c : cases) {
    Action a;
    for (const auto& d : c.directions) a.Arguments.push_back(Argument{"A", d, "V", nullptr});
    EXPECT_EQ(a.IsGetOnly(), c.want) << ::testing::PrintToString(c.directions);
  }
}

}  // namespace
}  // namespace zavrik_upnp
