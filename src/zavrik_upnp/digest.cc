// HTTP digest authentication (RFC 2617, MD5, qop "auth") for SOAP calls.
#include <map>

#include "util/hash.h"
#include "zavrik_upnp/model.h"

namespace zavrik_upnp {

namespace {

// Only double quotes and blanks go; a tab stays.
std::string_view TrimQuotesAndBlanks(std::string_view s) {
  auto b = s.find_first_not_of("\" ");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of("\" ") - b + 1);
}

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

std::string Param(const std::map<std::string, std::string, std::less<>>& m, std::string_view name) {
  auto it = m.find(name);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

util::Expected<std::string> Action::getDigestAuthHeader(std::string_view wwwAuth, std::string_view username,
                                                        std::string_view password) const {
  constexpr std::string_view kScheme = "Digest ";
  if (!wwwAuth.starts_with(kScheme)) {
    return util::Fail("WWW-Authentication header is not Digest: '" + std::string(wwwAuth) + "'");
  }
  auto params = ParseChallenge(wwwAuth.substr(kScheme.size()));
  std::string algorithm = Param(params, "algorithm");
  if (algorithm.empty()) algorithm = "MD5";
  if (algorithm != "MD5") return util::Fail("digest algorithm not supported: " + algorithm + " != MD5");
  std::string qop = Param(params, "qop");
  if (qop != "auth") return util::Fail("digest qop not supported: " + qop + " != auth");
  const std::string realm = Param(params, "realm");
  const std::string nonce = Param(params, "nonce");
  const std::string& uri = service->ControlURL;

  std::string ha1 = util::Md5Hex(std::string(username) + ":" + realm + ":" + std::string(password));
  std::string ha2 = util::Md5Hex("POST:" + uri);
  auto cn = util::SecureRandomBytes(8);
  if (!cn) return util::Fail("digest cnonce: " + cn.error().message);
  std::string cnonce = util::HexLower(
      std::span(reinterpret_cast<const std::uint8_t*>(cn->data()), cn->size()));
  // Every value is computed afresh, so the count is always the first.
  const std::string nc = "00000001";
  std::string response = util::Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);

  return "Digest username=\"" + std::string(username) + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
         "\", uri=\"" + uri + "\", cnonce=\"" + cnonce + "\", nc=" + nc + ", qop=" + qop + ", response=\"" +
         response + "\", algorithm=" + algorithm;
}

}  // namespace zavrik_upnp
