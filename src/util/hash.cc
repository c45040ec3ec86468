/*
 * Thin wrappers that put OpenSSL's one-shot digest, HMAC and random functions behind standard
 * library types, plus a hexadecimal formatter. They keep no state of their own between calls.
 */
#include "util/hash.h"

#include <openssl/err.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace util {

Md5Digest Md5(std::string_view bytes) {
  Md5Digest out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_md5(), nullptr);
  return out;
}

Sha256Digest HmacSha256(std::string_view key, std::string_view bytes) {
  Sha256Digest out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
       bytes.size(), out.data(), &len);
  return out;
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // CRYPTO_memcmp takes a single length for both sides, so sizes are compared first; a difference
  // in size returns at once.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string HexLower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0x4f becomes "4f".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

Expected<std::string> SecureRandomBytes(std::size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports success only as 1; otherwise the buffer is dropped and the caller gets an
  // error, not weak bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return Fail("secure random source failed: " + std::to_string(ERR_get_error()));
  }
  return out;
}

}  // namespace util
