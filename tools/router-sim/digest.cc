/*
 * Decides whether a request's Authorization header proves knowledge of the password for a nonce
 * issued earlier. Check splits the header into parameters, finds the nonce, compares the fields
 * with the request and recomputes the response hash; each refusal goes through Challenge, which
 * stores a new nonce and returns the header value for it. The nonces and the password are shared
 * state under mu_.
 */
#include "router-sim/digest.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "util/hash.h"

namespace router_sim {
namespace {

// Bounds nonces_, which gains an entry with each refused request.
constexpr std::size_t kMaxNonces = 4096;

std::string RandomHex(std::size_t bytes) {
  auto raw = util::SecureRandomBytes(bytes);
  if (!raw) return std::string(bytes * 2, '0');
  return util::HexLower(std::span(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The parameters of a "Digest k=v, k="v"" header, quoted values unescaped.
std::map<std::string, std::string, std::less<>> Params(std::string_view s) {
  // A repeated parameter keeps its last value, and names are case-sensitive.
  std::map<std::string, std::string, std::less<>> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == '\t')) ++i;
    std::size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string name(Trim(s.substr(i, eq - i)));
    i = eq + 1;
    while (i < s.size() && s[i] == ' ') ++i;
    std::string value;
    if (i < s.size() && s[i] == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value.push_back(s[i]);
      }
      // Steps over the closing quote. If it is missing, i ends one past the size, which simply
      // ends the outer loop.
      ++i;
    } else {
      std::size_t end = s.find(',', i);
      value = Trim(s.substr(i, end == std::string_view::npos ? end : end - i));
      i = end == std::string_view::npos ? s.size() : end;
    }
    out[name] = value;
  }
  return out;
}

// An absent parameter reads as empty, so Check treats the two alike.
std::string Get(const std::map<std::string, std::string, std::less<>>& m, std::string_view k) {
  auto it = m.find(k);
  return it == m.end() ? std::string() : it->second;
}

// Exactly eight lower-case hexadecimal digits (RFC 2617's 8LHEX).
bool ParseCount(std::string_view text, std::uint32_t* out) {
  if (text.size() != 8) return false;
  // Eight digits of four bits fill the 32 bits exactly, so the shift cannot overflow: "0000001f"
  // gives 31.
  std::uint32_t v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}

}  // namespace

// At least one use is allowed, because with zero a nonce would count as used up before its first
// answer.
DigestGuard::DigestGuard(std::string realm, std::string username, std::string password,
                         std::chrono::seconds nonce_lifetime, std::size_t nonce_uses, bool strict_count)
    : realm_(std::move(realm)),
      username_(std::move(username)),
      lifetime_(nonce_lifetime),
      uses_(std::max<std::size_t>(1, nonce_uses)),
      strict_(strict_count),
      password_(std::move(password)) {}

std::string DigestGuard::Challenge(bool stale, Clock::time_point now) {
  for (auto it = nonces_.begin(); it != nonces_.end();) {
    it = now - it->second.issued >= lifetime_ ? nonces_.erase(it) : std::next(it);
  }
  // The map is ordered by nonce text, so the entry dropped is the smallest, not the oldest.
  if (nonces_.size() >= kMaxNonces) nonces_.erase(nonces_.begin());
  std::string nonce = RandomHex(8);
  nonces_[nonce] = Nonce{now, {}};
  return "Digest realm=\"" + realm_ + "\", nonce=\"" + nonce + "\", algorithm=MD5, qop=\"auth\"" +
         (stale ? ", stale=true" : "");
}

std::string DigestGuard::Check(std::string_view method, std::string_view uri, std::string_view authorization,
                               Clock::time_point now) {
  // Held to the end, since ExpireAll in another thread would invalidate the iterator issued.
  util::MutexLock lock(mu_);
  if (!authorization.starts_with("Digest ")) return Challenge(false, now);
  auto p = Params(authorization.substr(7));
  std::string nonce = Get(p, "nonce");
  auto issued = nonces_.find(nonce);
  if (issued == nonces_.end()) return Challenge(false, now);
  // With uses_ at 2, the third answer finds two counts recorded and gets a stale challenge.
  if (now - issued->second.issued >= lifetime_ || issued->second.counts.size() >= uses_) {
    nonces_.erase(issued);
    return Challenge(true, now);
  }
  std::string algorithm = Get(p, "algorithm");
  std::string qop = Get(p, "qop");
  // ParseCount has to stand before the tests of nc below, which rely on the value it sets.
  std::uint32_t nc = 0;
  // RFC 2617 3.2.2: the uri names the request; a count seen before for
  // this nonce is a replay (strict: so is one below the highest seen).
  if (Get(p, "username") != username_ || Get(p, "realm") != realm_ ||
      (!algorithm.empty() && algorithm != "MD5") || qop != "auth" || !ParseCount(Get(p, "nc"), &nc) ||
      Get(p, "cnonce").empty() || Get(p, "uri") != uri || issued->second.counts.contains(nc) ||
      (strict_ && nc < issued->second.highest)) {
    return Challenge(false, now);
  }
  std::string ha1 = util::Md5Hex(username_ + ":" + realm_ + ":" + password_);
  std::string ha2 = util::Md5Hex(std::string(method) + ":" + Get(p, "uri"));
  std::string want =
      util::Md5Hex(ha1 + ":" + nonce + ":" + Get(p, "nc") + ":" + Get(p, "cnonce") + ":" + qop + ":" + ha2);
  if (Get(p, "response") != want) return Challenge(false, now);
  // Recorded only after the hash matched, so a wrong response does not spend a use.
  issued->second.counts.insert(nc);
  issued->second.highest = std::max(issued->second.highest, nc);
  return {};
}

// The hash is computed from password_ at each check, so nonces already issued stay usable with the
// new password.
void DigestGuard::SetPassword(std::string password) {
  util::MutexLock lock(mu_);
  password_ = std::move(password);
}

// Answers with an earlier nonce then meet an unknown one and are challenged without stale=true.
void DigestGuard::ExpireAll() {
  util::MutexLock lock(mu_);
  nonces_.clear();
}

}  // namespace router_sim
