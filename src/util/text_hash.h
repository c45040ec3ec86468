// A fast hash of a short text for the in-memory tables of a scrape (cache
// keys, sample keys, result names): eight bytes a step, the last ones read
// as a word of their own, then a full avalanche so that the low bits an
// open-addressing table masks with depend on every byte. Not for anything
// that must resist chosen collisions beyond what std::hash does.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace util {

inline std::size_t HashText(std::string_view text) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15u;
  const auto load64 = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  const auto load32 = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return std::uint64_t{w};
  };
  const char* p = text.data();
  const std::size_t size = text.size();
  std::uint64_t h = (size + 1) * kMul;
  std::size_t n = size;
  // For a given word each step maps states one to one.
  for (; n > 8; n -= 8, p += 8) h = (std::rotl(h, 23) ^ load64(p)) * kMul;
  std::uint64_t last = 0;
  if (size >= 8) {
    last = load64(text.data() + size - 8);
  } else if (n >= 4) {
    last = load32(p) << 32 | load32(p + n - 4);
  } else if (n > 0) {
    last = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 |
           std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 | static_cast<unsigned char>(p[n - 1]);
  }
  h = (std::rotl(h, 23) ^ last) * kMul;
  // The finaliser of MurmurHash3.
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

}  // namespace util
