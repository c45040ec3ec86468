/*
 * Writes and reads real files in a temporary directory made for each test and removed after it.
 * The cases cover names that must be refused, and the error texts, which show such names escaped.
 */
#include "util/file.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zx_file_test_XXXXXX";
    // mkdtemp replaces the X's in place, so the template has to be a writable array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

// open() stops at a NUL byte: a name holding one would read or overwrite
// the file named by the part before it.
TEST_F(FileTest, NameWithANulByteIsRefusedNotTruncated) {
  const std::string real = dir_ + "/cert.pem";
  ASSERT_TRUE(util::WriteFile(real, "secret", 0600).has_value());
  // The length is given because a plain literal would end at the NUL: one NUL plus six characters
  // make 7.
  const std::string forged = real + std::string("\0.other", 7);

  auto read = util::ReadFile(forged);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "open " + real + "\\x00.other: a file name cannot hold a NUL byte");

  auto written = util::WriteFile(forged, "overwritten", 0600);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(*util::ReadFile(real), "secret");
}

TEST_F(FileTest, ErrorsShowTheNameOnOneLine) {
  const std::string name = dir_ + "/no\nsuch\x1b[2J";
  auto read = util::ReadFile(name);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "open " + dir_ + "/no\\nsuch\\x1b[2J: No such file or directory");
}

}  // namespace
