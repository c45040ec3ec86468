/*
 * Checks the rules a metric descriptor is held to when it is built, and those a sample is held to
 * when it is handed to a sink. A descriptor that breaks a rule is still constructed and carries
 * its error along, and the sink reports that same message when a sample of it is collected.
 */
#include "metrics/desc.h"

#include <gtest/gtest.h>

#include "metrics/collector.h"
#include "metrics/sample.h"

namespace metrics {
namespace {

// One descriptor to build and the error expected of it; ok() has to agree with whether that text
// is empty.
struct DescCase {
  const char* what;
  std::string name;
  std::vector<std::string> variable;
  std::map<std::string, std::string> constant;
  std::string error;  // empty: valid
};

TEST(DescTest, ValidationByTheDataModel) {
  const DescCase cases[] = {
      {"plain", "a_b:c", {"x", "y"}, {{"Cache", "UPNP"}}, ""},
      {"leading colon and underscore", ":_x1", {"_y"}, {}, ""},
      {"empty name", "", {}, {}, "\"\" is not a valid metric name"},
      {"digit first", "1abc", {}, {}, "\"1abc\" is not a valid metric name"},
      {"dash in name", "a-b", {}, {}, "\"a-b\" is not a valid metric name"},
      {"colon in label", "m", {"a:b"}, {}, "\"a:b\" is not a valid label name for metric \"m\""},
      {"reserved label", "m", {"__x"}, {}, "\"__x\" is not a valid label name for metric \"m\""},
      {"dash in constant label", "m", {}, {{"a-b", "v"}}, "\"a-b\" is not a valid label name for metric \"m\""},
      {"empty label name", "m", {""}, {}, "\"\" is not a valid label name for metric \"m\""},
      {"duplicate variable", "m", {"name", "name"}, {}, "duplicate label names in constant and variable labels for metric \"m\""},
      {"variable equals constant", "m", {"c"}, {{"c", "v"}}, "duplicate label names in constant and variable labels for metric \"m\""},
      {"constant value not UTF-8", "m", {}, {{"c", "\xff"}}, "label value \"\\xff\" is not valid UTF-8"},
  };
  for (const DescCase& c : cases) {
    Desc d(c.name, "help", c.variable, c.constant);
    EXPECT_EQ(d.error(), c.error) << c.what;
    EXPECT_EQ(d.ok(), c.error.empty()) << c.what;
  }
}

TEST(DescTest, LabelOrderIsByName) {
  // label_order() runs over constant and variable labels together, by byte value, so the capital
  // in "Cache" sorts before "alpha". String() instead keeps the variable labels as they were
  // given: zeta, then alpha.
  Desc d("m", "h", {"zeta", "alpha"}, {{"Cache", "LUA"}, {"mid", "x"}});
  std::vector<std::string_view> names;
  for (auto i : d.label_order()) names.push_back(d.label_name(i));
  EXPECT_EQ(names, (std::vector<std::string_view>{"Cache", "alpha", "mid", "zeta"}));
  EXPECT_EQ(d.String(), "Desc{fqName: \"m\", help: \"h\", constLabels: {Cache=\"LUA\",mid=\"x\"}, variableLabels: {zeta,alpha}}");
}

// A sink hands over only the samples it accepts.
class CountingSink final : public SampleSink {
 public:
  int taken = 0;

 private:
  void Take(const SampleParts&) override { ++taken; }
};

TEST(SampleTest, CreationFailures) {
  Desc good("m", "h", {"a", "b"});
  Desc bad("1m", "h", {});
  CountingSink sink;
  EXPECT_TRUE(sink.Collect(good, ValueType::Gauge, 1, {"x", "y"}).has_value());
  // A bad descriptor is noticed at this point, not at its construction, and its own message is
  // passed on.
  auto r = sink.Collect(bad, ValueType::Gauge, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "\"1m\" is not a valid metric name");
  r = sink.Collect(good, ValueType::Gauge, 1, {"x"});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("inconsistent label cardinality"), std::string::npos);
  // 0xc3 opens a two-byte sequence, but 0x28 is a plain "(" and cannot continue it. The message
  // escapes the stray byte and prints the bracket.
  r = sink.Collect(good, ValueType::Gauge, 1, {"x", "\xc3\x28"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "label value \"\\xc3(\" is not valid UTF-8");
  // One good sample reached Take; the three refused ones were stopped before it.
  EXPECT_EQ(sink.taken, 1);
}

}  // namespace
}  // namespace metrics
