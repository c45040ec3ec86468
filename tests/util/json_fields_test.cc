/*
 * Decodes JSON text into plain structs through tables that tie a key to a member, and compares the
 * filled struct or the exact error message. The tables for Inner and Record are shared by the
 * tests; Record's table uses Inner's for its optional, nested and repeated records. Together the
 * cases fix how keys are matched, what null does, which integers are accepted and how an error
 * names the place where it arose.
 */
#include "util/json_fields.h"

#include <gtest/gtest.h>

namespace util::json {
namespace {

struct Inner {
  std::string Name;
  bool Flag = false;
};

// Has one member for each kind of field the decoder handles. The initial values matter, since
// tests expect them back for keys that are absent or null.
struct Record {
  std::string Text;
  std::int64_t Count = 0;
  std::vector<std::string> List;
  std::map<std::string, std::string> Map;
  std::optional<Inner> Opt;
  Inner Nested;
  std::vector<Inner> Items;
};

const ObjectFields<Inner>& InnerFields() {
  // The key is the given string, not the member's name: "flag" fills Flag. The table is built at
  // the first call, so RecordFields can rely on it in whichever order the tests run.
  static const ObjectFields<Inner> f = ObjectFields<Inner>().Field("Name", &Inner::Name).Field("flag", &Inner::Flag);
  return f;
}

const ObjectFields<Record>& RecordFields() {
  static const ObjectFields<Record> f = ObjectFields<Record>()
                                            .Field("text", &Record::Text)
                                            .Field("count", &Record::Count)
                                            .Field("list", &Record::List)
                                            .Field("map", &Record::Map)
                                            .Field("opt", &Record::Opt, InnerFields())
                                            .Field("nested", &Record::Nested, InnerFields())
                                            .Field("items", &Record::Items, InnerFields());
  return f;
}

// Starts from a default Record on each call, so nothing carries over between cases, and passes the
// decoder's error on unchanged.
Expected<Record> DecodeRecord(std::string_view text) {
  Record r;
  if (auto st = DecodeObjectText(text, RecordFields(), r); !st) return std::unexpected(st.error());
  return r;
}

// Nesting under an ignored key does not matter, however deep.
TEST(JsonFields, DeepValueUnderIgnoredKey) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  auto r = DecodeRecord(R"({"unknown":)" + deep + R"(,"text":"t"})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // The field after the ignored value shows that decoding resumes correctly once all 5000 brackets
  // are closed.
  EXPECT_EQ(r->Text, "t");
}

TEST(JsonFields, DecodesEveryKind) {
  auto r = DecodeRecord(R"({"text":"t","count":-42,"list":["a",null,"b"],"map":{"k":"v","n":null},
                            "opt":{"Name":"o","flag":true},"nested":{"Name":"n"},
                            "items":[{"Name":"i0"},{"flag":true}],"unknown":[1,{"x":2}]})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->Text, "t");
  EXPECT_EQ(r->Count, -42);
  // A null element becomes an empty string instead of being dropped, so later elements keep their
  // positions; in the map below, key "n" likewise stays with an empty value.
  EXPECT_EQ(r->List, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(r->Map, (std::map<std::string, std::string>{{"k", "v"}, {"n", ""}}));
  ASSERT_TRUE(r->Opt.has_value());
  EXPECT_EQ(r->Opt->Name, "o");
  EXPECT_TRUE(r->Opt->Flag);
  EXPECT_EQ(r->Nested.Name, "n");
  ASSERT_EQ(r->Items.size(), 2u);
  EXPECT_EQ(r->Items[0].Name, "i0");
  EXPECT_TRUE(r->Items[1].Flag);
}

TEST(JsonFields, KeyMatching) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"text":"exact"})", "exact"},
      {R"({"TEXT":"folded"})", "folded"},
      {R"({"tExT":"folded"})", "folded"},
      {R"({"text ":"no"})", ""},
      // Both keys select the field; the later one in the document wins.
      {R"({"Text":"first","text":"second"})", "second"},
      {R"({"text":"first","Text":"second"})", "second"},
  };
  for (const Case& c : cases) {
    auto r = DecodeRecord(c.json);
    ASSERT_TRUE(r.has_value()) << c.json;
    EXPECT_EQ(r->Text, c.text) << c.json;
  }

  // Two objects for one record field fill it together, optional or not.
  auto r = DecodeRecord(R"({"opt":{"Name":"o"},"OPT":{"flag":true},"nested":{"Name":"n"},"Nested":{"flag":true}})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_TRUE(r->Opt.has_value());
  EXPECT_EQ(r->Opt->Name, "o");
  EXPECT_TRUE(r->Opt->Flag);
  EXPECT_EQ(r->Nested.Name, "n");
  EXPECT_TRUE(r->Nested.Flag);
}

TEST(JsonFields, ExactMatchBeforeFolded) {
  struct Two {
    std::string lower, upper;
  };
  // The two keys differ only in case, so here the order of registration decides where a folded
  // match goes.
  static const ObjectFields<Two> fields = ObjectFields<Two>().Field("key", &Two::lower).Field("Key", &Two::upper);
  Two t;
  // "Key" and "key" each match exactly and set upper to U and lower to L. "KEY" matches neither
  // exactly, so it goes to the field registered first and replaces L with F.
  ASSERT_TRUE(DecodeObjectText(R"({"Key":"U","key":"L","KEY":"F"})", fields, t).has_value());
  EXPECT_EQ(t.upper, "U");
  EXPECT_EQ(t.lower, "F");  // folded matches take the first field
}

TEST(JsonFields, NullLeavesEmpty) {
  auto r = DecodeRecord(R"({"text":null,"count":null,"list":null,"map":null,"opt":null,"nested":null,"items":null})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->Text, "");
  EXPECT_EQ(r->Count, 0);
  EXPECT_TRUE(r->List.empty());
  EXPECT_FALSE(r->Opt.has_value());
  EXPECT_TRUE(r->Items.empty());

  // "Opt" reaches the same field by folding, and its null discards the record that "opt" had
  // filled.
  auto cleared = DecodeRecord(R"({"opt":{"Name":"x"},"Opt":null})");
  ASSERT_TRUE(cleared.has_value());
  EXPECT_FALSE(cleared->Opt.has_value());
}

TEST(JsonFields, Integers) {
  // The accepted values include both ends of the signed 64-bit range.
  struct Case {
    const char* json;
    std::int64_t want;
  } ok[] = {{"0", 0}, {"-0", 0}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
  for (const Case& c : ok) {
    auto r = DecodeRecord(std::string(R"({"count":)") + c.json + "}");
    ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error().message;
    EXPECT_EQ(r->Count, c.want);
  }
  // Fractions and exponents are refused by their form, even where the value is whole, as in 1e2
  // and 1.0. The next two lie one past each end of the range; 18446744073709551616 is 2^64, which
  // would wrap to 0 in 64 bits. Strings and booleans are not converted.
  for (const char* bad : {"60.5", "1e2", "1.0", "9223372036854775808", "-9223372036854775809",
                          "18446744073709551616", "\"60\"", "true"}) {
    EXPECT_FALSE(DecodeRecord(std::string(R"({"count":)") + bad + "}").has_value()) << bad;
  }
}

TEST(JsonFields, FailureReasons) {
  // A reason about a value starts with the path to it, with members after dots and indexes in
  // brackets; at the top level there is no path. Syntax errors give line and column instead, both
  // counted from 1: in the case with the trailing comma, the closing brace is character 13.
  struct Case {
    const char* json;
    const char* reason;
  } cases[] = {
      {R"([])", "expected object, got array"},
      {R"(null)", "expected object, got null"},
      {R"({"text":1})", "text: expected string, got number"},
      {R"({"count":"60"})", "count: expected integer, got string"},
      {R"({"count":60.5})", "count: expected integer, got number 60.5"},
      {R"({"count":9223372036854775808})", "count: number 9223372036854775808 out of signed 64-bit range"},
      {R"({"list":["a",2]})", "list[1]: expected string, got number"},
      {R"({"list":"a"})", "list: expected array, got string"},
      {R"({"map":{"k":1}})", "map.k: expected string, got number"},
      // A key that needs escaping keeps the reason on one line.
      {R"({"map":{"k\ney":1}})", R"(map["k\ney"]: expected string, got number)"},
      {R"({"map":{"\"\u0007":1}})", R"(map["\"\a"]: expected string, got number)"},
      {R"({"opt":{"flag":"yes"}})", "opt.flag: expected boolean, got string"},
      {R"({"nested":[]})", "nested: expected object, got array"},
      {R"({"items":[{},null]})", "items[1]: expected object, got null"},
      {R"({"items":[{"Name":false}]})", "items[0].Name: expected string, got boolean"},
      {R"({"items":{}})", "items: expected array, got object"},
      {"{\"text\":\"a\",}", "syntax error at line 1, column 13"},
      {"{\n  \"text\": \"a\"\n", "incomplete JSON at line 3, column 1"},
      {"{} {}", "extra data at line 1, column 4"},
      {"", "incomplete JSON at line 1, column 1"},
  };
  for (const Case& c : cases) {
    auto r = DecodeRecord(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    // The whole message is compared, so any change of wording or position shows up here.
    EXPECT_EQ(r.error().message, c.reason) << c.json;
  }
}

TEST(JsonFields, TopLevelList) {
  // Begins with a leftover entry to show that a null list empties the target rather than leaving
  // it as it was. A null where a single object is expected is an error instead, as FailureReasons
  // shows.
  std::vector<Inner> items{{"stale", true}};
  ASSERT_TRUE(DecodeListText("null", InnerFields(), items).has_value());
  EXPECT_TRUE(items.empty());
  ASSERT_TRUE(DecodeListText(R"([{"name":"a"}])", InnerFields(), items).has_value());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Name, "a");
  auto st = DecodeListText("{}", InnerFields(), items);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "expected array, got object");
}

}  // namespace
}  // namespace util::json
