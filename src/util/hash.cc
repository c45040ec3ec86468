#include "util/hash.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

namespace util {

// GnuTLS, the one TLS library of the program (libcurl's and the server's),
// so no second one is loaded for three primitives.
Md5Digest Md5(std::string_view bytes) {
  Md5Digest out{};
  gnutls_hash_fast(GNUTLS_DIG_MD5, bytes.data(), bytes.size(), out.data());
  return out;
}

Sha256Digest HmacSha256(std::string_view key, std::string_view bytes) {
  Sha256Digest out{};
  gnutls_hmac_fast(GNUTLS_MAC_SHA256, key.data(), key.size(), bytes.data(), bytes.size(), out.data());
  return out;
}

Sha256::Sha256() {
  if (gnutls_hash_init(&state_, GNUTLS_DIG_SHA256) != 0) state_ = nullptr;
}

Sha256::~Sha256() {
  if (state_ != nullptr) gnutls_hash_deinit(state_, nullptr);
}

void Sha256::Update(std::string_view bytes) {
  if (state_ != nullptr && !bytes.empty()) gnutls_hash(state_, bytes.data(), bytes.size());
}

Expected<Sha256Digest> Sha256::Finish() {
  if (state_ == nullptr) return Fail("SHA-256 not available");
  Sha256Digest out{};
  gnutls_hash_output(state_, out.data());
  return out;
}

bool ConstantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at, whatever differs first; volatile keeps the
  // compiler from ending the loop early.
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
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
  if (const int rc = gnutls_rnd(GNUTLS_RND_KEY, out.data(), n); rc != 0) {
    return Fail(std::string("secure random source failed: ") + gnutls_strerror(rc));
  }
  return out;
}

}  // namespace util
