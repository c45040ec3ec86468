/*
 * Checks Gzip by round trip: SampleText makes an input, Gzip appends its compressed form to a
 * string, and Gunzip, written directly on zlib, must give the input back. This is done behind
 * existing output, in succession and from many threads, so state carried from one answer to
 * another would show as a mismatch.
 */
#include "serving/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace serving {
namespace {

// The gzip member's content, decompressed.
std::string Gunzip(std::string_view packed) {
  z_stream z{};
  // 15 is the largest window size; adding 16 makes zlib expect a gzip header and trailer.
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  // The content must fit in 1 MiB, as inflate is called once and has to reach the end of the
  // stream.
  std::string back(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(back.data());
  z.avail_out = static_cast<uInt>(back.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  back.resize(z.total_out);
  inflateEnd(&z);
  return back;
}

std::string SampleText(int n) {
  std::string input;
  for (int i = 0; i < n; ++i) input += "sample_" + std::to_string(i) + "{a=\"b\"} 1\n";
  return input;
}

TEST(GzipTest, DecompressesToTheInput) {
  const std::string input = SampleText(2000);
  std::string packed = "prefix";
  ASSERT_TRUE(Gzip(input, packed).has_value());
  ASSERT_EQ(packed.substr(0, 6), "prefix");
  EXPECT_EQ(static_cast<unsigned char>(packed[6]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(packed[7]), 0x8b);
  EXPECT_EQ(Gunzip(std::string_view(packed).substr(6)), input);
}

// Compressors are reused: answers one after another, long and short and
// empty, and answers from many threads at once each decompress to their own
// input.
TEST(GzipTest, ConcurrentAndSuccessiveAnswersDecompressToTheirInputs) {
  for (int n : {2000, 3, 0, 500, 2000}) {
    const std::string input = SampleText(n);
    std::string packed;
    ASSERT_TRUE(Gzip(input, packed).has_value()) << n;
    EXPECT_EQ(Gunzip(packed), input) << n;
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 24; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 20; ++i) {
        // Sizes run from 0 to 23 * 37 + 19 = 870 lines, so the threads compress inputs of
        // different lengths at once.
        const std::string input = SampleText(t * 37 + i);
        std::string packed;
        if (!Gzip(input, packed) || Gunzip(packed) != input) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace serving
