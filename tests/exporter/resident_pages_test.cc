#include "exporter/resident_pages.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

namespace exporter {
namespace {

// Only private, read-only mappings of a file without pages of their own
// may go: relocated data (read-only again, but holding copied pages),
// writable and shared mappings, the heap and anonymous memory stay.
TEST(ResidentPagesTest, OnlyCleanReadOnlyFileMappingsAreReleasable) {
  const std::string smaps =
      "00929000-00bcb000 r-xp 00024000 fe:00 123 /usr/sbin/zavrik_exporter\n"
      "Rss:                2156 kB\n"
      "Anonymous:             0 kB\n"
      "VmFlags: rd ex mr mw me\n"
      "00c69000-00c7a000 r--p 00363000 fe:00 123 /usr/sbin/zavrik_exporter\n"
      "Anonymous:            68 kB\n"
      "00c7a000-00c7b000 rw-p 00374000 fe:00 123 /usr/sbin/zavrik_exporter\n"
      "Anonymous:             0 kB\n"
      "b4200000-b42c5000 r--p 00000000 fe:00 456 /usr/lib/x86_64-linux-gnu/libcrypto.so.3\n"
      "Anonymous:             0 kB\n"
      "b5400000-b5401000 r--s 00000000 fe:00 789 /dev/shm/shared\n"
      "Anonymous:             0 kB\n"
      "b5500000-b5600000 rw-p 00000000 00:00 0 [heap]\n"
      "Anonymous:          1024 kB\n"
      "b5600000-b5601000 r--p 00000000 00:00 0 \n"
      "Anonymous:             0 kB\n"
      "bffd1000-bffd3000 r-xp 00000000 00:00 0 [vdso]\n"
      "Anonymous:             0 kB\n"
      "b5700000-b5701000 r-xp 00000000 fe:00 321 /usr/lib/old.so (deleted)\n"
      "Anonymous:             0 kB\n";
  auto ranges = ReleasableMappings(smaps);
  ASSERT_TRUE(ranges.has_value()) << ranges.error().message;
  const std::vector<AddressRange> want = {
      {0x00929000, 0x00bcb000}, {0xb4200000, 0xb42c5000}, {0xb5700000, 0xb5701000}};
  EXPECT_EQ(*ranges, want);

  for (const char* bad : {"zz-10 r-xp 0 0 0 /a\n", "10-20 r-x 0 0 0 /a\n", "1020 r-xp 0 0 0 /a\n"}) {
    SCOPED_TRACE(bad);
    auto r = ReleasableMappings(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("smaps: unreadable mapping line")) << r.error().message;
  }
}

// This very process gives its clean pages back and goes on running the
// code and reading the data that were among them.
TEST(ResidentPagesTest, ReleasedPagesComeBackOnUse) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit build keeps its pages";
  auto released = ReleaseCleanFilePages();
  ASSERT_TRUE(released.has_value()) << released.error().message;
  EXPECT_GT(*released, 0u);
  EXPECT_TRUE(RE2::FullMatch("zavrik.home.arpa", R"(\w+\.home\.arpa)"));
  EXPECT_EQ(std::to_string(4096), "4096");
}

}  // namespace
}  // namespace exporter
