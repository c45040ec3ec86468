#include <gtest/gtest.h>

#include <string>

#include "util/hash.h"
#include "zavrik_lua/lua_sim.h"
#include "zavrik_lua/load.h"
#include "zavrik_lua/login.h"

namespace {

using namespace std::string_literals;

// The UTF-16LE bytes are written out by hand; the expected digests were
// computed apart from this code base.
TEST(Utf16leMd5, Vectors) {
  struct Case {
    std::string text;
    std::string utf16le;
    const char* md5;
  } cases[] = {
      {"", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"A", "A\0"s, "8214d1003f68a7d9b0356c0cbd7eee1a"},
      {"1234567z-\xC3\xA4" "bc", "1\0" "2\0" "3\0" "4\0" "5\0" "6\0" "7\0" "z\0" "-\0" "\xE4\0" "b\0" "c\0"s,
       "9e224a41eeefa284df7bb0f26c2913e2"},
      {"\xE2\x82\xAC", "\xAC\x20"s, "94a4e171de16580742c4d141e6607bf7"},                       // U+20AC
      {"\xF0\x9F\x98\x80x", "\x3D\xD8\x00\xDE" "x\0"s, "6a97fdfb41c31f10bb93dac13c34eb01"},   // U+1F600
      {"abc-", "a\0" "b\0" "c\0" "-\0"s, "a631898fad85229432c5c2ca7c0350f9"},                  // empty password
      {"a\xFF" "b", "a\0" "\xFD\xFF" "b\0"s, "282b743f0e572bf22d391b8091638d62"},              // invalid byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::HexLower(zavrik_lua::utf16leMd5(c.text)), c.md5) << c.text;
    EXPECT_EQ(util::HexLower(util::Md5(c.utf16le)), c.md5) << c.text;
  }
  // An incomplete sequence at the end counts like any invalid byte.
  EXPECT_EQ(zavrik_lua::utf16leMd5("a\xE2\x82"), util::Md5("a\0\xFD\xFF\xFD\xFF"s));
  // Long texts are hashed whole.
  const std::string long_text(100000, 'x');
  std::string long_units;
  for (char c : long_text) long_units += std::string{c, '\0'};
  EXPECT_EQ(zavrik_lua::utf16leMd5(long_text), util::Md5(long_units));
}

}  // namespace
