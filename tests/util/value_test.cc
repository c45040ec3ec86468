#include "util/value.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <random>

#include "util/hash.h"

namespace {

TEST(FormatDouble, DefaultTextForm) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {1000000, "1e+06"}, {1234567, "1.234567e+06"}, {0.00001, "1e-05"}, {1e21, "1e+21"},
      {100000, "100000"}, {999999, "999999"},        {0.0001, "0.0001"},  {-2.5, "-2.5"},
      {0, "0"},           {-0.0, "-0"},              {0.1, "0.1"},        {1.5e-7, "1.5e-07"},
      {1e100, "1e+100"},  {123456.5, "123456.5"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::FormatDouble(c.in), c.want) << c.in;
}

TEST(FormatDouble, RoundTripsRandomDoubles) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string s = util::FormatDouble(d);
    double back = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), back);
    ASSERT_EQ(r.ptr, s.data() + s.size()) << s;
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << s;
  }
}

TEST(ToText, EveryKind) {
  EXPECT_EQ(util::ToText(util::Value{}), "<nil>");
  EXPECT_EQ(util::ToText(util::Value{std::string("a b")}), "a b");
  EXPECT_EQ(util::ToText(util::Value{std::uint64_t{18446744073709551615u}}), "18446744073709551615");
  EXPECT_EQ(util::ToText(util::Value{std::int64_t{-5}}), "-5");
  EXPECT_EQ(util::ToText(util::Value{true}), "true");
  EXPECT_EQ(util::ToText(util::Value{false}), "false");
}

TEST(Hash, Md5Vectors) {
  EXPECT_EQ(util::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(util::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  auto r = util::SecureRandomBytes(8);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 8u);
}

}  // namespace
