// MD5 (RFC 1321), lower-case hexadecimal and the secure random source used
// by the digest authentication and the web-interface login; HMAC-SHA-256
// for keyed hashes of secrets that must not be kept themselves.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

struct hash_hd_st;  // GnuTLS's hash state

namespace util {

using Md5Digest = std::array<std::uint8_t, 16>;
using Sha256Digest = std::array<std::uint8_t, 32>;

Md5Digest Md5(std::string_view bytes);

// HMAC (RFC 2104) with SHA-256 of bytes under key.
Sha256Digest HmacSha256(std::string_view key, std::string_view bytes);

// Whether a and b are equal, in a time that depends only on their size.
bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// SHA-256 of bytes given piece by piece, such as a document as it
// arrives.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything given so far; the hash starts anew.
  Expected<Sha256Digest> Finish();

 private:
  ::hash_hd_st* state_ = nullptr;  // GnuTLS's; null when it could not start
};

// Two lower-case hexadecimal digits per byte.
std::string HexLower(std::span<const std::uint8_t> bytes);

inline std::string Md5Hex(std::string_view bytes) { return HexLower(Md5(bytes)); }

// n bytes from the operating system's cryptographically secure source.
Expected<std::string> SecureRandomBytes(std::size_t n);

}  // namespace util
