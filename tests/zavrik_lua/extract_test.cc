/*
 * Checks metric extraction against literal JSON pages. A table row gives a path, a key, a text to
 * compare with and label names, plus the lines or the error message wanted. Check parses the page,
 * runs GetMetrics and flattens the results with Render, so a single comparison covers names,
 * values, labels and order. The page is parsed anew for each row, so rows share no state. The
 * rename rules are tested alone through getRenamedLabel and then as part of an extraction.
 */
#include "zavrik_lua/extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "util/value.h"

namespace {

using zavrik_lua::GetMetrics;
using zavrik_lua::LabelRename;
using zavrik_lua::LuaMetricValueDefinition;
using zavrik_lua::ParseJSON;

// The gaps in this page are deliberate: the phone has no tx, the tv has no mac and a text as rx,
// and the last group has no members. Rows depend on these and on the element order, so an edit
// here shifts wanted lines and messages.
constexpr const char* kPage = R"({
  "data": {
    "devices": [
      {"name": "laptop", "mac": "AA:BB", "rx": 100, "tx": "200", "up": true, "nested": {"v": 5}},
      {"name": "phone", "mac": "CC:DD", "rx": 300, "up": false},
      {"name": "tv", "rx": "n/a", "up": true}
    ],
    "ports": {"lan1": {"speed": 1000, "link": "up"}, "lan2": {"speed": 100, "link": "down"}},
    "groups": [{"members": [{"v": 1}, {"v": 2}]}, {"members": [{"v": 3}]}, {"members": []}],
    "hollow": [{"m": []}, {"m": {}}],
    "empty": [], "emptyh": {}, "scalar": 7, "nil": null,
    "matrix": [[1, 2], [3, 4, 5]],
    "": {"": 9}
  },
  "top": 1000000, "label": 1000000, "b": false, "a": {"*": 5}
})";

// "Name Value label=text ..." per result, in the order returned.
std::vector<std::string> Render(const std::vector<zavrik_lua::LuaMetricValue>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::string line = v.Name + " " + util::FormatDouble(v.Value);
    // Labels follow the order of the map, not of the request: a row asking for name and mac wants
    // mac first.
    for (const auto& [k, text] : v.Labels) line += " " + k + "=" + text;
    out.push_back(line);
  }
  return out;
}

// Success with zero results cannot be written as a row, because an empty want selects the error
// branch.
struct Case {
  const char* page;  // nullptr: kPage
  LuaMetricValueDefinition def;
  std::vector<std::string> want;  // empty: want_error
  std::string want_error;
  bool any_order = false;  // "*" over a hash
};

void Check(const std::vector<Case>& cases, std::span<const LabelRename> renames = {}) {
  for (const Case& c : cases) {
    const auto page = ParseJSON(c.page ? c.page : kPage);
    auto got = GetMetrics(renames, page, c.def);
    const std::string what = "Path '" + c.def.Path + "' Key '" + c.def.Key + "'";
    if (c.want.empty()) {
      // An unexpected success leaves Check at once, so the remaining rows do not run; a wrong
      // message is recorded and the loop goes on.
      ASSERT_FALSE(got) << what << " gave " << testing::PrintToString(Render(*got));
      EXPECT_EQ(got.error().message, c.want_error) << what;
      continue;
    }
    ASSERT_TRUE(got) << what << ": " << got.error().message;
    auto lines = Render(*got);
    auto want = c.want;
    // Sorting both sides drops the dependence on hash order but still notices a lost or doubled
    // line.
    if (c.any_order) {
      std::sort(lines.begin(), lines.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(lines, want) << what;
  }
}

// A negative index gets the array length added once, before the range check. With three devices,
// -1 becomes 2, the tv; -4 becomes -1, which is still out of range and is the number the message
// shows. In a hash the same text is only a name, so devices.1.0 looks for an element called 0.
// Metric names keep the path as written, with "*" and signs unexpanded.
TEST(GetMetrics, PathLanguage) {
  // An error surfaces only when no element of a "*" yields a value, and it is then the last one
  // met: asking for name fails on laptop, phone and tv, and the message quotes tv. Key is split at
  // dots like Path, so "." means two empty names and reaches the 9 in data.
  Check({
      // "*" over an array: an element that lacks the key or has no number is dropped.
      {nullptr, {"data.devices.*", "rx", "", {"name", "mac"}},
       {"data.devices.*.rx 100 mac=AA:BB name=laptop", "data.devices.*.rx 300 mac=CC:DD name=phone"}},
      {nullptr, {"data.devices.*", "tx", "", {}}, {"data.devices.*.tx 200"}},
      {nullptr, {"data.devices.*", "missing", "", {}}, {}, "hash 'data.devices.*' has no element 'missing'"},
      {nullptr, {"data.devices.*", "name", "", {}}, {}, "parsing \"tv\": invalid syntax"},
      // "*" over a hash.
      {nullptr, {"data.ports.*", "speed", "", {"link"}},
       {"data.ports.*.speed 1000 link=up", "data.ports.*.speed 100 link=down"}, "", true},
      // Nested "*": empty and failing elements contribute nothing.
      {nullptr, {"data.groups.*.members.*", "v", "", {}},
       {"data.groups.*.members.*.v 1", "data.groups.*.members.*.v 2", "data.groups.*.members.*.v 3"}},
      {nullptr, {"data.groups.*.nothing.*", "v", "", {}}, {}, "hash 'data.groups.2' has no element 'nothing'"},
      {nullptr, {"data.hollow.*.m.*", "v", "", {}}, {}, "item 'data.hollow.1.m.*' has no values"},
      {nullptr, {"data.matrix.*.*", "x", "", {}}, {}, "item 'data.matrix.*.*' is not a hash or array, can't get value x"},
      // Indices.
      {nullptr, {"data.devices.-1", "up", "true", {"name"}}, {"data.devices.-1.up 1 name=tv"}},
      {nullptr, {"data.devices.+1", "rx", "", {}}, {"data.devices.+1.rx 300"}},
      {nullptr, {"data.devices.-0", "rx", "", {}}, {"data.devices.-0.rx 100"}},
      {nullptr, {"data.matrix.1.-3", "", "", {}}, {}, "item 'data.matrix.1.-3' is not a hash or array, can't get value "},
      {nullptr, {"data.devices.-4", "rx", "", {}}, {}, "index -1 is invalid for array 'data.devices' with length 3"},
      {nullptr, {"data.devices.3", "rx", "", {}}, {}, "index 3 is invalid for array 'data.devices' with length 3"},
      {nullptr, {"data.devices.x", "rx", "", {}}, {}, "item 'data.devices' is an array, but index 'x' is not a number"},
      {nullptr, {"data.devices.1.0", "rx", "", {}}, {}, "hash 'data.devices.1' has no element '0'"},
      {nullptr, {"data.devices. 1", "rx", "", {}}, {}, "item 'data.devices' is an array, but index ' 1' is not a number"},
      {nullptr, {"data.devices.", "rx", "", {}}, {}, "item 'data.devices' is an array, but index '' is not a number"},
      {nullptr, {"data.devices.99999999999999999999", "rx", "", {}}, {},
       "item 'data.devices' is an array, but index '99999999999999999999' is not a number"},
      {nullptr, {"data.devices.-9223372036854775808", "rx", "", {}}, {},
       "index -9223372036854775805 is invalid for array 'data.devices' with length 3"},
      // The failure table.
      {nullptr, {"data.nope", "x", "", {}}, {}, "hash 'data' has no element 'nope'"},
      {nullptr, {"data.scalar.x", "x", "", {}}, {}, "item 'data.scalar' is not a hash or array, can't get value x"},
      {nullptr, {"data.nil.x", "x", "", {}}, {}, "item 'data.nil' is not a hash or array, can't get value x"},
      {nullptr, {"data.nil", "x", "", {}}, {}, "item 'data.nil' is not a hash or array, can't get value x"},
      {nullptr, {"data.scalar.*", "x", "", {}}, {}, "item 'data.scalar' is neither a hash or array"},
      {nullptr, {"data.empty.*", "x", "", {}}, {}, "item 'data.empty.*' has no values"},
      {nullptr, {"data.emptyh.*", "x", "", {}}, {}, "item 'data.emptyh.*' has no values"},
      // A "*" at the top names elements with a leading ".".
      {R"({"b": 2, "c": 3})", {"*.x", "v", "", {}}, {}, "item '.c' is not a hash or array, can't get value x"},
      {R"({"b": {"v": 1}})", {"*", "v", "", {}}, {"*.v 1"}},
      {"[1, 2]", {"*", "v", "", {}}, {}, "item '.*' has no values"},
      // Empty path: the page is the item, labels come from its top level.
      {nullptr, {"", "top", "", {"label", "b", "missing"}}, {"top 1e+06 b=false label=1e+06"}},
      {"{}", {"", "top", "", {}}, {}, "hash '' has no element 'top'"},
      // Empty names are ordinary names; the path text leaves out an empty one at the top.
      {nullptr, {"data", ".", "", {}}, {"data.. 9"}},
      {nullptr, {"data..", "", "", {}}, {}, "item 'data..' is not a hash or array, can't get value "},
      {nullptr, {"", ".top", "", {}}, {}, "hash '' has no element ''"},
      {nullptr, {"data", "", "", {}}, {}, "parsing \"map[:9]\": invalid syntax"},
      // "*" in Key is a name like any other.
      {nullptr, {"", "a.*", "", {}}, {"a.* 5"}},
      {nullptr, {"data.devices.0", "*", "", {}}, {}, "hash 'data.devices.0' has no element '*'"},
  });
}

TEST(GetMetrics, ValuesAndLabels) {
  // With a comparison text, the result is 1 if the value's text form equals it and 0 otherwise, so
  // null, arrays and hashes give 0 instead of failing. The number 1.0 has the form 1 and matches,
  // "1 " does not, and 1e6 matches only as 1e+06. Without that text the form is parsed as a
  // number, which leaves five of the ten items.
  const char* kinds = R"({"items": [{"v": 1}, {"v": "1"}, {"v": 1.0}, {"v": "1 "}, {"v": true},
                         {"v": null}, {"v": [1]}, {"v": {"a": 1}}, {"v": "42"}, {"v": 1e6}]})";
  // A label that the item lacks is left out, not set to an empty text. An array item gives no
  // labels at all: Key can reach its element 0, but the label 0 stays absent.
  Check({
      {kinds, {"items.*", "v", "1", {}},
       {"items.*.v 1", "items.*.v 1", "items.*.v 1", "items.*.v 0", "items.*.v 0", "items.*.v 0",
        "items.*.v 0", "items.*.v 0", "items.*.v 0", "items.*.v 0"}},
      {kinds, {"items.4", "v", "true", {}}, {"items.4.v 1"}},
      {kinds, {"items.-1", "v", "1e+06", {}}, {"items.-1.v 1"}},
      {kinds, {"items.*", "v", "", {}}, {"items.*.v 1", "items.*.v 1", "items.*.v 1", "items.*.v 42", "items.*.v 1e+06"}},
      {kinds, {"items.4", "v", "", {}}, {}, "parsing \"true\": invalid syntax"},
      {kinds, {"items.5", "v", "", {}}, {}, "parsing \"<nil>\": invalid syntax"},
      {kinds, {"items.6", "v", "", {}}, {}, "parsing \"[1]\": invalid syntax"},
      {kinds, {"items.7", "v", "", {}}, {}, "parsing \"map[a:1]\": invalid syntax"},
      {R"({"v": "1e999"})", {"", "v", "", {}}, {}, "parsing \"1e999\": value out of range"},
      {R"({"v": "0x1p4"})", {"", "v", "", {}}, {"v 16"}},
      {R"({"v": "-Inf"})", {"", "v", "", {}}, {"v -Inf"}},
      // Labels come from the item found by Path, not from the value reached by Key.
      {nullptr, {"data.devices.0", "nested.v", "", {"name", "v"}}, {"data.devices.0.nested.v 5 name=laptop"}},
      {nullptr, {"data.devices.0.nested", "v", "", {"v", "name"}}, {"data.devices.0.nested.v 5 v=5"}},
      {nullptr, {"data.matrix.1", "0", "", {"0"}}, {"data.matrix.1.0 3"}},
      {R"({"d": [{"n": {"x": [1, "a"]}, "v": 1}]})", {"d.0", "v", "", {"n"}}, {"d.0.v 1 n=map[x:[1 a]]"}},
  });
}

std::vector<LabelRename> Rules(std::vector<std::pair<const char*, const char*>> rules) {
  std::vector<LabelRename> out;
  // The given order is kept, since the first matching rule wins. RE2 objects cannot be copied, so
  // copies of a rule share one compiled pattern.
  for (auto [pattern, name] : rules) out.push_back({std::make_shared<const re2::RE2>(pattern), name});
  return out;
}

TEST(GetRenamedLabel, FirstMatchingRuleReplacesTheWholeText) {
  // Patterns match anywhere unless anchored: lan1 is found inside xlan1y, and the result is first,
  // not xfirsty. The text lan1 fits two rules and takes LAN from the earlier one. "$1" is plain
  // text, not a reference to the group.
  const auto rules = Rules({{"^lan", "LAN"}, {"lan1", "first"}, {"^(wl)an$", "$1"}, {"^$", "none"}});
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"lan1", "LAN"}, {"xlan1y", "first"}, {"wlan", "$1"}, {"wlan0", "wlan0"}, {"", "none"}, {"other", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(zavrik_lua::getRenamedLabel(rules, c.in), c.want) << c.in;
  EXPECT_EQ(zavrik_lua::getRenamedLabel({}, "lan1"), "lan1");
}

TEST(GetMetrics, LabelsPassThroughRenames) {
  // The rules are tried on the text of each label, whichever label it is; CC:DD and laptop match
  // none and stay.
  const auto rules = Rules({{"^AA:", "known"}, {"^ph", "handheld"}});
  Check({{nullptr, {"data.devices.*", "rx", "", {"name", "mac"}},
          {"data.devices.*.rx 100 mac=known name=laptop", "data.devices.*.rx 300 mac=CC:DD name=handheld"}}},
        rules);
}

TEST(GetMetrics, ResultsAreCopies) {
  auto page = ParseJSON(R"({"d": [{"v": "7", "n": "x"}]})");
  auto got = GetMetrics({}, page, {"d.*", "v", "", {"n"}});
  ASSERT_TRUE(got);
  // Clearing the page destroys its strings, so a result that still referred to them would be read
  // after their end.
  page.clear();
  EXPECT_EQ(Render(*got), std::vector<std::string>{"d.*.v 7 n=x"});
}

}  // namespace
