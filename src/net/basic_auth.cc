#include "net/basic_auth.h"

#include <crypt.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>

#include "util/ascii.h"
#include "util/base64.h"

namespace net {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr int kMinBcryptCost = 4;
constexpr std::string_view kBcryptDigits = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// A copy of a secret that is wiped when it goes.
class Secret {
 public:
  explicit Secret(std::string text) : text_(std::move(text)) {}
  // explicit_bzero, because a plain memset just before the memory is freed may be dropped as a
  // dead store.
  ~Secret() { ::explicit_bzero(text_.data(), text_.size()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Reads fixed positions, so the hash must already have the shape CheckBcryptHash tests for:
// "$2b$12$..." gives 1 * 10 + 2 = 12.
int BcryptCost(std::string_view hash) { return (hash[4] - '0') * 10 + (hash[5] - '0'); }

// Runs bcrypt over password with hash's salt and cost and compares the
// outcome in constant time.
bool BcryptMatches(const std::string& password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();  // zeroed, as crypt_rn wants it
  const char* out = ::crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
  // The lengths must agree first, since the comparison reads hash.size() bytes from out. out
  // points into data, so the wipe has to come after it.
  const bool match = out != nullptr && ::strlen(out) == hash.size() &&
                     util::ConstantTimeEqual({reinterpret_cast<const std::uint8_t*>(out), hash.size()},
                                             {reinterpret_cast<const std::uint8_t*>(hash.data()), hash.size()});
  ::explicit_bzero(data.get(), sizeof *data);
  return match;
}

// The decoded "user:password" of "Basic" (any letter case), blanks and
// base64; nullopt when the header is no such thing.
std::optional<std::string> DecodeBasic(std::string_view header) {
  constexpr std::string_view kScheme = "Basic";
  // The size test comes first so that the byte after the scheme exists when it is read; a bare
  // "Basic" is refused here.
  if (header.size() <= kScheme.size() || !util::EqualFoldAscii(header.substr(0, kScheme.size()), kScheme) ||
      header[kScheme.size()] != ' ') {
    return std::nullopt;
  }
  // The token still starts with its blank: "Basic  dTpw " is trimmed to "dTpw", which decodes to
  // "u:p".
  std::string_view token = header.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return util::Base64Decode(token);
}

}  // namespace

util::Status CheckUserName(std::string_view name) {
  if (name.empty()) return util::Fail("a user name must not be empty");
  // As unsigned char, bytes from 0x80 up stay above 0x20, so names in UTF-8 pass; as signed values
  // they would count as control characters.
  for (unsigned char c : name) {
    if (c == ':') return util::Fail("a user name cannot hold \":\"");
    if (c < 0x20 || c == 0x7f) return util::Fail("a user name cannot hold control characters");
  }
  return {};
}

util::Status CheckBcryptHash(std::string_view hash) {
  const bool prefix = hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$");
  if (!prefix) return util::Fail("not a bcrypt hash (one beginning with $2a$, $2b$ or $2y$)");
  if (hash.size() != 60 || hash[6] != '$' || hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9' ||
      hash.find_first_not_of(kBcryptDigits, 7) != std::string_view::npos) {
    return util::Fail("not a well-formed bcrypt hash (60 characters: $2b$, a two-digit cost, $, salt and hash)");
  }
  if (const int cost = BcryptCost(hash); cost < kMinBcryptCost || cost > kMaxBcryptCost) {
    // Appended rather than "..." + std::to_string(): GCC 12 warns falsely
    // (-Wrestrict) about that form on 32-bit targets.
    std::string message = "bcrypt cost ";
    message += std::to_string(cost);
    message += " is outside 4 to ";
    message += std::to_string(kMaxBcryptCost);
    message += " (each check at a higher cost would hold a core for seconds)";
    return util::Fail(std::move(message));
  }
  // Whether this crypt library takes the variant, at the lowest cost.
  std::string probe(hash.substr(0, 29));
  probe[4] = '0';
  probe[5] = '4';
  auto data = std::make_unique<crypt_data>();
  const char* out = ::crypt_rn("", probe.c_str(), data.get(), sizeof *data);
  if (out == nullptr || out[0] == '*') return util::Fail("a bcrypt hash the system's crypt library cannot check");
  return {};
}

util::Expected<std::shared_ptr<const BasicAuth>> BasicAuth::Create(std::vector<User> users, std::string_view realm,
                                                                 std::size_t parallel_checks) {
  if (users.empty()) return util::Fail("no users");
  std::shared_ptr<BasicAuth> auth(new BasicAuth());
  for (User& u : users) {
    if (auto st = CheckUserName(u.name); !st) return std::unexpected(st.error());
    if (auto st = CheckBcryptHash(u.hash); !st) return util::Fail(u.name + ": " + st.error().message);
    if (auth->decoy_hash_.empty() || BcryptCost(u.hash) > BcryptCost(auth->decoy_hash_)) auth->decoy_hash_ = u.hash;
    if (!auth->hashes_.emplace(std::move(u.name), std::move(u.hash)).second) {
      return util::Fail("a user is given twice");
    }
  }
  auto key = util::SecureRandomBytes(kKeyBytes);
  if (!key) return std::unexpected(key.error());
  auth->key_ = std::move(*key);
  // Any salt does for the top-ups: what they compute is thrown away.
  const std::string salt = auth->decoy_hash_.substr(7, 22);
  for (int cost = kMinBcryptCost; cost < BcryptCost(auth->decoy_hash_); ++cost) {
    auth->top_ups_.push_back(std::string("$2b$") + (cost < 10 ? "0" : "") + std::to_string(cost) + "$" + salt);
  }
  if (parallel_checks == 0) parallel_checks = std::max(1u, std::thread::hardware_concurrency() / 2);
  auth->checks_ = std::make_unique<CheckPool>(std::min<std::size_t>(parallel_checks, 256));
  auth->challenge_ = "Basic realm=\"" + std::string(realm) + "\"";
  return std::shared_ptr<const BasicAuth>(std::move(auth));
}

// User "ab" with password "c" is hashed as "2:abc", user "a" with "bc" as "1:abc".
util::Sha256Digest BasicAuth::Remembrance(std::string_view user, std::string_view password) const {
  // The user's length first, so no other pair of texts hashes the same.
  const std::string length = std::to_string(user.size()) + ":";
  std::string text;
  // Room for the whole text at once: growing during the appends would free an older buffer that
  // still holds part of the password, out of reach of Secret's wipe.
  text.reserve(length.size() + user.size() + password.size());
  text.append(length).append(user).append(password);
  const Secret message(std::move(text));
  return util::HmacSha256(key_, message.text());
}

std::optional<bool> BasicAuth::Check(const std::string& password, const std::string& hash, bool refused,
                                     const ClientWaiting& client_waiting) const {
  const std::function<bool()> check = [&] {
    const bool match = BcryptMatches(password, hash) && !refused;
    if (!match) {
      // 2^c + 2^c + 2^(c+1) + ... + 2^(top-1) = 2^top: as long as a failed
      // check of the costliest hash.
      for (std::size_t i = static_cast<std::size_t>(BcryptCost(hash) - kMinBcryptCost); i < top_ups_.size(); ++i) {
        (void)BcryptMatches(password, top_ups_[i]);
      }
    }
    return match;
  };
  return checks_->Run(check, client_waiting);
}

bool BasicAuth::Allows(std::string_view authorization, const ClientWaiting& client_waiting) const {
  std::optional<std::string> decoded = DecodeBasic(authorization);
  if (!decoded) return false;
  const Secret pair(std::move(*decoded));
  const std::size_t colon = pair.text().find(':');
  if (colon == std::string::npos) return false;
  const std::string_view user = std::string_view(pair.text()).substr(0, colon);
  const Secret password(pair.text().substr(colon + 1));

  const util::Sha256Digest remembrance = Remembrance(user, password.text());
  const auto known = hashes_.find(user);
  if (known != hashes_.end()) {
    util::MutexLock lock(mu_);
    if (auto it = remembered_.find(user); it != remembered_.end() && util::ConstantTimeEqual(it->second, remembrance)) {
      return true;
    }
  }
  // crypt reads the password as a C string: one holding a NUL byte would
  // be checked cut short, so it never matches (and still pays bcrypt).
  const bool nul = password.text().find('\0') != std::string::npos;
  const bool unknown = known == hashes_.end();
  const std::optional<bool> match = Check(password.text(), unknown ? decoy_hash_ : known->second, nul, client_waiting);
  if (!match || !*match || unknown) return false;
  util::MutexLock lock(mu_);
  remembered_.insert_or_assign(std::string(user), remembrance);
  return true;
}

}  // namespace net
