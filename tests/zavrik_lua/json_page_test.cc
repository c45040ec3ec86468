/*
 * Pins down how a page body becomes a hash of values and how a value becomes text. ParseJSON has
 * no error result: a body that is not one complete object gives an empty hash, so the tests look
 * at size and members. The text forms are checked on parsed values, and the round-trip test runs
 * both directions against each other.
 */
#include "zavrik_lua/json_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "util/number.h"

namespace {

using zavrik_lua::JsonHash;
using zavrik_lua::ParseJSON;
using zavrik_lua::toString;

// A caller cannot tell these bodies from a plain {}. The last one has its invalid byte outside a
// string, where it spoils the whole body; inside a string it would only be replaced.
TEST(ParseJSON, AnythingButAnObjectIsAnEmptyHash) {
  for (const char* body : {"", "   ", "[1,2]", "\"x\"", "3", "true", "null", "{", "{\"a\":1",
                           "{\"a\":1} x", "{\"a\":1}{}", "{'a':1}", "{\"a\":1,}", "{\"a\":01}",
                           "<html>error</html>", "{\"a\":1}\xFF"}) {
    EXPECT_TRUE(ParseJSON(body).empty()) << body;
  }
  EXPECT_EQ(ParseJSON(" {\"a\":1}\n").size(), 1u);  // blanks around are JSON
}

TEST(ParseJSON, NumbersAreDoublesReadWithCorrectRounding) {
  // Integers become doubles too, so big, which is 2^64-1, is read as 2^64. The text of max lies
  // less than half a step above the largest double and must round down to it.
  const JsonHash page = ParseJSON(
      R"({"i":42,"neg":-7,"big":18446744073709551615,"huge":123456789012345678901234567890,)"
      R"("f":0.1,"max":1.7976931348623158e308,"exp":1E3,"tiny":1e-400,"ntiny":-1e-400,)"
      R"("over":1e400,"nover":-1e400,"after":"kept"})");
  for (const char* key : {"i", "neg", "big", "huge", "f", "max", "exp", "tiny", "ntiny"}) {
    ASSERT_TRUE(page.at(key).is_double()) << key;
  }
  EXPECT_EQ(page.at("i").get_double(), 42);
  EXPECT_EQ(page.at("neg").get_double(), -7);
  EXPECT_EQ(page.at("big").get_double(), 18446744073709551615.0);
  EXPECT_EQ(page.at("huge").get_double(), 123456789012345678901234567890.0);
  EXPECT_EQ(page.at("f").get_double(), 0.1);
  // Boost's own reading makes this one an infinity.
  EXPECT_EQ(page.at("max").get_double(), 1.7976931348623157e308);
  EXPECT_EQ(page.at("exp").get_double(), 1000);
  // Too small a number becomes a zero that keeps its sign. Too large a number becomes null, and
  // the members after it are still read.
  EXPECT_EQ(page.at("tiny").get_double(), 0);
  EXPECT_TRUE(std::signbit(page.at("ntiny").get_double()));
  EXPECT_TRUE(page.at("over").is_null());
  EXPECT_TRUE(page.at("nover").is_null());
  EXPECT_EQ(page.at("after").get_string(), "kept");
}

TEST(ParseJSON, RandomDoublesRoundTripThroughTheirTextForm) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    double d;
    do {
      // Random bits reach exponents and subnormals that a uniform range would hardly touch.
      // Infinities and NaN are drawn again, as JSON has no form for them; the fixed seed repeats
      // the same values on each run.
      const std::uint64_t bits = rng();
      std::memcpy(&d, &bits, sizeof d);
    } while (!std::isfinite(d));
    const std::string text = toString(zavrik_lua::JsonValue(d));
    const JsonHash page = ParseJSON("{\"v\":" + text + "}");
    ASSERT_TRUE(page.at("v").is_double()) << text;
    EXPECT_EQ(page.at("v").get_double(), d) << text;
  }
}

TEST(ParseJSON, RepeatedKeysLastWins) {
  const JsonHash page = ParseJSON(R"({"a":1,"b":{"x":1,"x":2},"a":"last"})");
  EXPECT_EQ(page.size(), 2u);
  EXPECT_EQ(page.at("a").get_string(), "last");
  EXPECT_EQ(page.at("b").get_object().at("x").get_double(), 2);
}

TEST(ParseJSON, InvalidUtf8IsReplacedNotFatal) {
  // The lone lead byte \xC3 stands right before the closing quote, which must not be swallowed as
  // its second byte.
  const JsonHash page = ParseJSON("{\"name\":\"M\xFCller\",\"k\xC3\":1,\"n\":2}");
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page.at("name").get_string(), "M\xEF\xBF\xBDller");
  EXPECT_EQ(page.at("k\xEF\xBF\xBD").get_double(), 1);
  EXPECT_EQ(ParseJSON("{\"e\":\"\\u00e4\\ud83d\\ude00\"}").at("e").get_string(), "\xC3\xA4\xF0\x9F\x98\x80");
  // Escapes of lone surrogates are JSON too; each stands for U+FFFD.
  const JsonHash lone = ParseJSON(
      R"({"a":"x\ud800y","b":"\uDC00","c":"\ud83d\ud83d\ude00","d":"\\ud800","\udbff":"\ud800\u0041","n":1})");
  ASSERT_EQ(lone.size(), 6u);
  EXPECT_EQ(lone.at("a").get_string(), "x\xEF\xBF\xBDy");
  EXPECT_EQ(lone.at("b").get_string(), "\xEF\xBF\xBD");
  EXPECT_EQ(lone.at("c").get_string(), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
  EXPECT_EQ(lone.at("d").get_string(), "\\ud800");  // an escaped backslash, then text
  // The literal is split because \xBDA would be read as one longer hex escape.
  EXPECT_EQ(lone.at("\xEF\xBF\xBD").get_string(), "\xEF\xBF\xBD" "A");
}

TEST(ParseJSON, DeepNestingIsKept) {
  // 200 levels exceed the default depth limit of 32 in Boost.JSON; a body refused for its depth
  // would give size 0.
  std::string body = "{\"a\":";
  for (int i = 0; i < 200; ++i) body += "[";
  for (int i = 0; i < 200; ++i) body += "]";
  body += "}";
  EXPECT_EQ(ParseJSON(body).size(), 1u);
}

// Hash members are written in key order, so b, a, c comes out as a, b, c. The integer text -0
// keeps its sign.
TEST(ToString, DefaultTextForms) {
  const JsonHash page = ParseJSON(
      R"({"s":"text","t":true,"f":false,"n":null,"m":1000000,"e":0.00001,"d":-2.5,"z":-0,)"
      R"("a":[1,"x",null,[2]],"h":{"b":"y","a":1,"c":{"k":[]}},"empty":{},"ea":[]})");
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"s", "text"}, {"t", "true"}, {"f", "false"}, {"n", "<nil>"}, {"m", "1e+06"},
      {"e", "1e-05"}, {"d", "-2.5"}, {"z", "-0"},   {"a", "[1 x <nil> [2]]"},
      {"h", "map[a:1 b:y c:map[k:[]]]"}, {"empty", "map[]"}, {"ea", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(toString(page.at(c.key)), c.want) << c.key;
  // None of the forms of null, arrays and hashes reads as a number.
  for (const char* key : {"n", "a", "h", "t"}) EXPECT_FALSE(util::ParseFloat(toString(page.at(key)))) << key;
}

}  // namespace
