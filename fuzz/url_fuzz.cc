// URLs as they come from options and descriptions: the reference check and
// host, and the forms error texts show. A password, a session id or a
// login response that the URL parser finds never shows in the redacted
// form: each is replaced by a distinctive token, which must not show.
#include <optional>
#include <string>
#include <vector>

#include <boost/url/parse.hpp>

#include "fuzz_util.h"
#include "net/url.h"

namespace {

constexpr std::string_view kToken = "QZ7W9K2J";

// The values of the query items named sid or response. Boost.URL 1.81's
// parameter iteration reads past "?#", so the query is split here.
std::vector<std::string_view> QuerySecrets(const boost::urls::url_view& u) {
  std::vector<std::string_view> out;
  if (!u.has_query()) return out;
  std::string_view query = u.encoded_query();
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    if (eq != std::string_view::npos && (key == "sid" || key == "response")) out.push_back(item.substr(eq + 1));
    if (amp == std::string_view::npos) return out;
    query.remove_prefix(amp + 1);
  }
}

// url with the secret (a view into it) replaced by the token, when the
// parser then reads the token in the same place.
std::optional<std::string> WithToken(std::string_view url, std::string_view secret, bool password) {
  if (secret.empty()) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(secret.data() - url.data());
  std::string variant = std::string(url.substr(0, at)) + std::string(kToken) + std::string(url.substr(at + secret.size()));
  auto parsed = boost::urls::parse_uri_reference(variant);
  if (!parsed) return std::nullopt;
  if (password) {
    if (!parsed->has_password() || parsed->encoded_password() != kToken) return std::nullopt;
  } else {
    bool found = false;
    for (std::string_view s : QuerySecrets(*parsed)) found |= s == kToken;
    if (!found) return std::nullopt;
  }
  return variant;
}

void CheckHidden(std::string_view url, std::string_view secret, bool password) {
  auto variant = WithToken(url, secret, password);
  if (!variant) return;
  const std::string redacted = net::RedactUrl(*variant);
  FUZZ_CHECK(redacted.find(kToken) == std::string::npos,
             std::string(password ? "password" : "query secret") + " shown: " + fuzz::Shown(*variant) + " -> " +
                 fuzz::Shown(redacted));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url = fuzz::Text(data, size);
  (void)net::ReferenceHost(url);
  (void)net::IsHttpUrl(url);
  (void)net::CheckUrl(url);
  (void)net::Origin(url);
  const std::string redacted = net::RedactUrl(url);
  FUZZ_CHECK(net::RedactUrl(redacted) == redacted, fuzz::Shown(url) + " -> " + fuzz::Shown(redacted));
  if (url.find(kToken) != std::string_view::npos) return 0;

  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return 0;
  if (parsed->has_password()) CheckHidden(url, parsed->encoded_password(), true);
  for (std::string_view secret : QuerySecrets(*parsed)) CheckHidden(url, secret, false);
  return 0;
}
