/*
 * Pins down the grammar of util::ParseFloat with one table of texts it must take, giving the exact
 * double, and one of texts it must refuse, giving the exact message. The two meet at the limits of
 * double: a magnitude too small rounds to zero and is accepted, one too large is an error.
 */
#include "util/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Hexadecimal forms scale by a power of two: 0x1.8p-1073 is 1.5 times 2^-1073, or three times the
// smallest double 2^-1074, hence 1.48e-323, while 0x1p-1080 is too small to be held and gives 0.
// Results are compared exactly, so a value one rounding step off fails.
TEST(ParseFloat, AcceptedForms) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    double want;
  } cases[] = {
      {"42", 42},           {"-2.5", -2.5},      {"+3", 3},         {".5", 0.5},
      {"5.", 5},            {"1e3", 1000},       {"1E-3", 0.001},   {"1e+06", 1000000},
      {"007", 7},           {"0x1p-2", 0.25},    {"0X1.8P3", 12},   {"-0x.8p1", -1},
      {"0x10p0", 16},       {"Inf", inf},        {"-inf", -inf},    {"+Infinity", inf},
      {"INFINITY", inf},    {"0.1", 0.1},        {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},  {"1e-400", 0},       {"0x1p-1074", 4.9e-324},
      {"0x1.8p-1073", 1.48e-323},                {"0x1p-1080", 0},
  };
  for (const auto& c : cases) {
    auto got = util::ParseFloat(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // NaN equals nothing, itself included, so it cannot stand in the table above.
  for (const char* nan : {"NaN", "nan", "nAn"}) {
    auto got = util::ParseFloat(nan);
    ASSERT_TRUE(got) << nan;
    EXPECT_TRUE(std::isnan(*got));
  }
  // -0 == 0 holds, so only signbit shows that the sign survived, also when -1e-400 underflows.
  for (const char* zero : {"-0", "-1e-400"}) {
    auto neg_zero = util::ParseFloat(zero);
    ASSERT_TRUE(neg_zero) << zero;
    EXPECT_EQ(*neg_zero, 0) << zero;
    EXPECT_TRUE(std::signbit(*neg_zero)) << zero;
  }
}

TEST(ParseFloat, RejectedForms) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "parsing \"\": invalid syntax"},
      {" 1", "parsing \" 1\": invalid syntax"},
      {"1 ", "parsing \"1 \": invalid syntax"},
      {"abc", "parsing \"abc\": invalid syntax"},
      {"1e", "parsing \"1e\": invalid syntax"},
      {"--1", "parsing \"--1\": invalid syntax"},
      {"+-1", "parsing \"+-1\": invalid syntax"},
      {".", "parsing \".\": invalid syntax"},
      {"0x10", "parsing \"0x10\": invalid syntax"},  // the binary exponent is required
      {"0x", "parsing \"0x\": invalid syntax"},
      {"0xp1", "parsing \"0xp1\": invalid syntax"},
      {"0x-1p0", "parsing \"0x-1p0\": invalid syntax"},
      {"0x1.8p+-3", "parsing \"0x1.8p+-3\": invalid syntax"},  // one sign in the exponent
      {"0x1p-+3", "parsing \"0x1p-+3\": invalid syntax"},
      {"0x1p", "parsing \"0x1p\": invalid syntax"},
      {"0x1p3x", "parsing \"0x1p3x\": invalid syntax"},
      {"0x 1p3", "parsing \"0x 1p3\": invalid syntax"},
      {"+NaN", "parsing \"+NaN\": invalid syntax"},
      {"nan(1)", "parsing \"nan(1)\": invalid syntax"},
      {"infin", "parsing \"infin\": invalid syntax"},
      {"1,5", "parsing \"1,5\": invalid syntax"},
      {"true", "parsing \"true\": invalid syntax"},
      {"<nil>", "parsing \"<nil>\": invalid syntax"},
      {"[1 2]", "parsing \"[1 2]\": invalid syntax"},
      {"1e400", "parsing \"1e400\": value out of range"},
      {"-1e400", "parsing \"-1e400\": value out of range"},
      {"0x1p2000", "parsing \"0x1p2000\": value out of range"},
  };
  for (const auto& c : cases) {
    auto got = util::ParseFloat(c.in);
    // Must end the test if a value came back: reading error() of an expected that holds a value is
    // undefined.
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().message, c.want);
  }
}

}  // namespace
