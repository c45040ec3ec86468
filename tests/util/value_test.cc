/*
 * Checks the text form of numbers and other values, then the digests. Doubles are checked three
 * ways: against fixed examples, by parsing the text back to the same bits, and against a plain
 * reference formatter built on std::to_chars. The random generators have fixed seeds, so a failure
 * repeats on the next run.
 */
#include "util/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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
    // About one pattern in 2048 has all exponent bits set and is an infinity or a NaN;
    // std::from_chars does not take the leading plus of +Inf.
    if (!std::isfinite(d)) continue;
    std::string s = util::FormatDouble(d);
    double back = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), back);
    ASSERT_EQ(r.ptr, s.data() + s.size()) << s;
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << s;
  }
}

// Whole numbers and the plain form are built from integer or scientific
// digits; they must give exactly the general form: shortest round-trip
// digits, plain from 1e-04 to below 1e+06, exponent form outside.
TEST(FormatDouble, FastPathsMatchTheGeneralForm) {
  // Reads the decimal exponent from the shortest scientific digits: 123456.5 gives 1.234565e+05,
  // exponent 5, so the fixed form is returned; 1000000 gives 1e+06, exponent 6, and stays as it
  // is.
  auto general = [](double d) {
    char buf[64];
    auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string text(buf, sci.ptr);
    const int exp = std::stoi(text.substr(text.find('e') + 1));
    if (exp < -4 || exp >= 6) return text;
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed).ptr);
  };
  std::vector<double> values = {1,         -1,        999999,    -999999,   1e6,       -1e6,     1000001,
                                2e9 + 7919, 1.5e15,   4503599627370497.0, 9007199254740991.0, -9007199254740991.0,
                                9007199254740992.0, 1e18, 123456789012, 1e10, 1e9 + 1};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Picks a bit length first, so that small numbers come up as well as large ones. It is at most
    // 53, which keeps the conversion to double exact; max(bits, 1) avoids a shift by 64, which is
    // undefined.
    const int bits = static_cast<int>(rng() % 54);
    const double v = static_cast<double>(rng() >> (64 - std::max(bits, 1)));
    values.push_back(i % 2 ? -v : v);
  }
  // Fractions in the plain range, and around its ends.
  for (double d : {0.0001, 0.00012345678901234, 999999.5, 123456.789, 0.1, 0.25, 1.0 / 3, 2.0 / 3 * 1e5}) {
    values.push_back(d);
    values.push_back(-d);
  }
  for (int i = 0; i < 20000; ++i) {
    // Scales run from 1e-05 to 1e+06 and carry the values past both ends of the plain range.
    const double scale = std::pow(10.0, static_cast<double>(rng() % 12) - 5);
    values.push_back(static_cast<double>(rng() % 100000000) / 4096 * scale);
    values.push_back(static_cast<double>(rng() % 1000) / 4 * (i % 2 ? -1 : 1));
  }
  for (double d : values) {
    if (d == 0) continue;
    ASSERT_EQ(util::FormatDouble(d), general(d)) << std::to_string(d);
  }
}

// The extremes of uint64 and int64 would come out wrong if a number passed through double or the
// other signedness.
TEST(ToText, EveryKind) {
  EXPECT_EQ(util::ToText(util::Value{}), "<nil>");
  EXPECT_EQ(util::ToText(util::Value{std::string("a b")}), "a b");
  EXPECT_EQ(util::ToText(util::Value{std::uint64_t{18446744073709551615u}}), "18446744073709551615");
  EXPECT_EQ(util::ToText(util::Value{std::int64_t{-5}}), "-5");
  EXPECT_EQ(util::ToText(util::Value{true}), "true");
  EXPECT_EQ(util::ToText(util::Value{false}), "false");
  std::string appended = "key|";
  util::AppendText(appended, util::Value{std::int64_t{-9223372036854775807 - 1}});
  EXPECT_EQ(appended, "key|-9223372036854775808");
}

TEST(Hash, Md5Vectors) {
  EXPECT_EQ(util::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(util::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  auto r = util::SecureRandomBytes(8);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 8u);
}

// Pieces give the digest of the whole, and a finished hash starts anew.
TEST(Hash, Sha256InPieces) {
  util::Sha256 h;
  for (std::string_view piece : {"a", "", "bc"}) h.Update(piece);
  auto abc = h.Finish();
  ASSERT_TRUE(abc.has_value());
  EXPECT_EQ(util::HexLower(*abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // With no Update since the last Finish, this must be the digest of empty input; state left over
  // from abc would change it.
  auto empty = h.Finish();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(util::HexLower(*empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
