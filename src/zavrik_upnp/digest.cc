// HTTP digest authentication (RFC 2617, MD5, qop "auth") for SOAP calls.
#include "zavrik_upnp/digest.h"

#include <cstdio>
#include <map>

#include "util/ascii.h"
#include "util/hash.h"
#include "util/quote.h"
#include "zavrik_upnp/model.h"

namespace zavrik_upnp {

namespace {

// Only double quotes and blanks go; a tab stays.
std::string_view TrimQuotesAndBlanks(std::string_view s) { return util::TrimAscii(s, "\" "); }

// Split at every comma, quoted or not; each piece at its first "=".
std::map<std::string, std::string, std::less<>> ParseChallenge(std::string_view params) {
  std::map<std::string, std::string, std::less<>> out;
  while (true) {
    auto comma = params.find(',');
    std::string_view piece = params.substr(0, comma);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos) {
      out.insert_or_assign(std::string(TrimQuotesAndBlanks(piece.substr(0, eq))),
                           std::string(TrimQuotesAndBlanks(piece.substr(eq + 1))));
    }
    if (comma == std::string_view::npos) break;
    params.remove_prefix(comma + 1);
  }
  return out;
}

// The error for a value that cannot go between the double quotes of the
// Authorization as it is.
std::string Unquotable(std::string_view what, std::string_view value) {
  return std::string(what) + " not supported: " + util::Quote(util::OutsideText(value)) +
         " holds a double quote, a backslash or a control character";
}

std::string Param(const std::map<std::string, std::string, std::less<>>& m, std::string_view name) {
  auto it = m.find(name);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

util::Expected<DigestChallenge> ParseDigestChallenge(std::string_view wwwAuth) {
  if (wwwAuth.size() > kMaxDigestChallenge) {
    return util::Fail("digest challenge of " + std::to_string(wwwAuth.size()) + " bytes, more than " +
                      std::to_string(kMaxDigestChallenge));
  }
  constexpr std::string_view kScheme = "Digest ";
  if (!wwwAuth.starts_with(kScheme)) {
    return util::Fail("WWW-Authentication header is not Digest: '" + util::OutsideText(wwwAuth) + "'");
  }
  auto params = ParseChallenge(wwwAuth.substr(kScheme.size()));
  DigestChallenge c;
  c.algorithm = Param(params, "algorithm");
  if (c.algorithm.empty()) c.algorithm = "MD5";
  if (c.algorithm != "MD5") return util::Fail("digest algorithm not supported: " + util::OutsideText(c.algorithm) + " != MD5");
  c.qop = Param(params, "qop");
  if (c.qop != "auth") return util::Fail("digest qop not supported: " + util::OutsideText(c.qop) + " != auth");
  c.realm = Param(params, "realm");
  c.nonce = Param(params, "nonce");
  // Both are sent back between double quotes as they came. Escaping would
  // not help: this reading keeps a backslash of the router's, and routers
  // compare the realm they sent, so such a challenge is refused instead.
  if (!util::IsQuotableText(c.realm)) return util::Fail(Unquotable("digest realm", c.realm));
  if (!util::IsQuotableText(c.nonce)) return util::Fail(Unquotable("digest nonce", c.nonce));
  return c;
}

util::Expected<std::string> getDigestAuthHeader(const Action& action, const DigestChallenge& c, std::uint32_t nc,
                                                std::string_view username, std::string_view password) {
  // A user name is not quoted in error texts: it is the user's to know.
  if (!util::IsQuotableText(username)) {
    return util::Fail("digest user name holds a double quote, a backslash or a control character");
  }
  const std::string& uri = action.service->ControlURL;
  if (!util::IsQuotableText(uri)) return util::Fail(Unquotable("digest uri (control URL)", uri));
  std::string ha1 = util::Md5Hex(std::string(username) + ":" + c.realm + ":" + std::string(password));
  std::string ha2 = util::Md5Hex("POST:" + uri);
  auto cn = util::SecureRandomBytes(8);
  if (!cn) return util::Fail("digest cnonce: " + cn.error().message);
  std::string cnonce = util::HexLower(
      std::span(reinterpret_cast<const std::uint8_t*>(cn->data()), cn->size()));
  char nc_text[9];
  std::snprintf(nc_text, sizeof nc_text, "%08x", static_cast<unsigned>(nc));
  const std::string_view nc_hex(nc_text, 8);
  std::string response = util::Md5Hex(ha1 + ":" + c.nonce + ":" + std::string(nc_hex) + ":" + cnonce + ":" + c.qop +
                                      ":" + ha2);

  std::string h;
  h.reserve(160 + username.size() + c.realm.size() + c.nonce.size() + uri.size());
  h.append("Digest username=\"").append(username).append("\", realm=\"").append(c.realm);
  h.append("\", nonce=\"").append(c.nonce).append("\", uri=\"").append(uri);
  h.append("\", cnonce=\"").append(cnonce).append("\", nc=").append(nc_hex).append(", qop=").append(c.qop);
  h.append(", response=\"").append(response).append("\", algorithm=").append(c.algorithm);
  return h;
}

std::optional<DigestTicket> DigestSession::Next() {
  util::MutexLock lock(mu_);
  if (!challenge_) return std::nullopt;
  if (nc_ == UINT32_MAX) {
    // Every count of this nonce is spent: the next 401 brings another.
    challenge_.reset();
    return std::nullopt;
  }
  return DigestTicket{*challenge_, ++nc_, generation_};
}

util::Expected<DigestTicket> DigestSession::Replace(std::string_view wwwAuth) {
  util::Expected<DigestChallenge> c = ParseDigestChallenge(wwwAuth);
  util::MutexLock lock(mu_);
  ++generation_;
  if (!c) {
    challenge_.reset();
    return std::unexpected(std::move(c.error()));
  }
  // Overlapping calls often meet the same nonce, and a router may send a
  // nonce again after a refusal made us forget it: its counts go on, so
  // none is sent twice.
  if (c->nonce != counted_nonce_ || nc_ == UINT32_MAX) {
    counted_nonce_ = c->nonce;
    nc_ = 0;
  }
  challenge_ = std::move(*c);
  return DigestTicket{*challenge_, ++nc_, generation_};
}

void DigestSession::Forget(std::uint64_t generation) {
  util::MutexLock lock(mu_);
  if (generation == generation_) challenge_.reset();
}

}  // namespace zavrik_upnp
