#include "util/text_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace util {
namespace {

// Every byte counts, at every length up to a few words: a text and all its
// one-byte changes hash apart, and the hash reads only the text's bytes.
TEST(TextHashTest, EveryByteCounts) {
  for (std::size_t n = 0; n <= 33; ++n) {
    const std::string base(n, 'a');
    std::set<std::size_t> seen{HashText(base)};
    for (std::size_t i = 0; i < n; ++i) {
      std::string changed = base;
      changed[i] = 'b';
      EXPECT_TRUE(seen.insert(HashText(changed)).second) << n << " " << i;
    }
    EXPECT_TRUE(seen.insert(HashText(base + '\0')).second) << n;
    const std::string padded = "x" + base + "y";
    EXPECT_EQ(HashText(std::string_view(padded).substr(1, n)), HashText(base)) << n;
  }
}

// Keys that differ only in their last digits, as cache keys of an index
// definition do, spread over the low bits a table masks with.
TEST(TextHashTest, IndexKeysSpreadOverLowBits) {
  std::vector<int> buckets(1024);
  for (int i = 0; i < 1024; ++i) {
    ++buckets[HashText("urn:dslforum-org:service:Hosts:1|GetGenericHostEntry|NewIndex|" + std::to_string(i)) & 1023];
  }
  EXPECT_LE(*std::max_element(buckets.begin(), buckets.end()), 8);
}

}  // namespace
}  // namespace util
