/*
 * Inserts string keys under three sizing hints and checks that a first insert returns true and a
 * repeat false.
 */
#include "exporter/sample_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace exporter {
namespace {

TEST(SampleKeysTest, EachKeyOnceWhateverTheGrowth) {
  for (std::size_t expected : {0u, 4u, 1000u}) {
    SCOPED_TRACE(expected);
    SampleKeys keys(expected);
    EXPECT_TRUE(keys.Insert("m:"));
    EXPECT_FALSE(keys.Insert("m:"));
    EXPECT_TRUE(keys.Insert("")) << "the empty key is a key like any other";
    EXPECT_FALSE(keys.Insert(""));
    // Keys that share prefixes, many more than the room first made.
    for (int i = 0; i < 3000; ++i) {
      EXPECT_TRUE(keys.Insert("host_active:" + std::to_string(i) + ",aa:bb"));
    }
    for (int i = 0; i < 3000; i += 7) {
      EXPECT_FALSE(keys.Insert("host_active:" + std::to_string(i) + ",aa:bb"));
      EXPECT_TRUE(keys.contains("host_active:" + std::to_string(i) + ",aa:bb"));
    }
    EXPECT_FALSE(keys.contains("host_active:3000,aa:bb"));
    // Only a prefix of stored keys such as "host_active:1,aa:bb", so a lookup must compare whole
    // keys.
    EXPECT_FALSE(keys.contains("host_active:1"));
    // 3000 host keys plus "m:" and the empty key; refused repeats add nothing.
    EXPECT_EQ(keys.size(), 3002u);
  }
}

}  // namespace
}  // namespace exporter
