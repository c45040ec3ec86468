#include "exporter/result_index.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace exporter {
namespace {

// Every value is found by its name, as text or hashed, also after the
// result moved; a name it lacks, a prefix of one of its names among them,
// finds nothing.
TEST(IndexedResultTest, FindsEachValueByName) {
  zavrik_upnp::Result values{{"", util::Value(true)},
                             {"NewHostName", util::Value(std::string("PC-Kitchen"))},
                             {"NewMACAddress", util::Value(std::string("AA:BB:CC:DD:EE:FF"))},
                             {"NewX_ZVK_Speed", util::Value(std::uint64_t{1000})},
                             {"N", util::Value(std::int64_t{-3})}};
  const zavrik_upnp::Result copy = values;
  IndexedResult moved(std::move(values));
  const IndexedResult result(std::move(moved));
  EXPECT_EQ(result.size(), copy.size());
  for (const auto& [name, value] : copy) {
    ASSERT_NE(result.Find(name), nullptr) << name;
    EXPECT_EQ(*result.Find(name), value) << name;
    ASSERT_NE(result.Find(HashedName(name)), nullptr) << name;
    EXPECT_EQ(*result.Find(HashedName(name)), value) << name;
    // Whatever the hint says, even past the end; it ends where the value is.
    for (std::uint32_t hint : {0u, 2u, 4u, 5u, 1000u}) {
      const util::Value* found = result.Find(HashedName(name), hint);
      ASSERT_NE(found, nullptr) << name << " " << hint;
      EXPECT_EQ(*found, value) << name;
      EXPECT_EQ(result.Find(HashedName(name), hint), found) << name;
    }
  }
  for (const char* missing : {"NewHost", "NewHostNam", "NewHostName ", "n", "NewUptime"}) {
    EXPECT_EQ(result.Find(missing), nullptr) << missing;
    std::uint32_t hint = 1;
    EXPECT_EQ(result.Find(HashedName(missing), hint), nullptr) << missing;
  }
  EXPECT_EQ(IndexedResult(zavrik_upnp::Result{}).Find("NewUptime"), nullptr);
}

}  // namespace
}  // namespace exporter
