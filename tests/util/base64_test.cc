/*
 * Checks Base64Encode and Base64Decode against fixed pairs, then texts that decoding must refuse.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  const std::pair<std::string, std::string> known[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"alice:s3cret", "YWxpY2U6czNjcmV0"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : known) {
    EXPECT_EQ(Base64Encode(bytes), text);
    EXPECT_EQ(Base64Decode(text), bytes) << text;
  }
  // "Zh==" differs from "Zg==" only in bits that padding leaves unused; they must be zero, so it
  // is refused.
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm9-", "=Zm9", "Zg==Zm9v"}) {
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace util
