#include "net/url.h"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "util/quote.h"

namespace net {

util::Expected<std::string> ReferenceHost(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return util::Fail("not a valid URI reference (" + parsed.error().message() + ")");
  const boost::urls::url_view& u = *parsed;
  if (!u.has_authority()) return std::string();
  // Boost.URL 1.81 ends the port at the first non-digit and takes the rest
  // as the path ("h:80x/" gives port 80, path "x/"); after an authority the
  // path must be empty or start with "/".
  std::string_view path = u.encoded_path();
  if (!path.empty() && path.front() != '/') {
    return util::Fail("invalid character " + util::Quote(path.substr(0, 1)) + " after host or port");
  }
  switch (u.host_type()) {
    case boost::urls::host_type::ipv6:
    case boost::urls::host_type::ipvfuture:
      return std::string(u.host_address());
    default:
      return std::string(u.host());
  }
}

namespace {

bool IsScheme(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
  }
  return true;
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool IsHttpUrl(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon != 4 && colon != 5) return false;
  constexpr std::string_view kHttps = "https";
  for (std::size_t i = 0; i < colon; ++i) {
    if ((url[i] | 0x20) != kHttps[i]) return false;
  }
  return true;
}

std::string RedactPassword(std::string_view url) {
  // Parsers disagree on where user information ends: curl takes one to
  // three slashes or backslashes after the scheme, reads "http" as the user
  // of "http:u:p@h", and ends the authority at the first "/", "?" or "#",
  // so "u:12/34@h" is host u, port 12 to it, while the user meant password
  // "12/34". Whatever reading a client takes, a password lies between the
  // first ":" after the scheme and its slashes and the last "@"; hiding
  // all of it also hides the port and path of a URL that merely has an
  // "@" in its path, which costs a message little.
  std::size_t start = 0;
  const std::size_t scheme_end = url.find(':');
  if (scheme_end != std::string_view::npos && IsScheme(url.substr(0, scheme_end)) &&
      scheme_end + 1 < url.size() && IsSlash(url[scheme_end + 1])) {
    start = scheme_end + 1;
  }
  while (start < url.size() && IsSlash(url[start])) ++start;
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  const std::size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "xxxxx" + std::string(url.substr(at));
}

std::string RedactUrl(std::string_view url) {
  std::string out = RedactPassword(url);
  const std::size_t query = out.find('?');
  if (query == std::string::npos) return out;
  const std::size_t end = std::min(out.find('#', query), out.size());
  std::string redacted = out.substr(0, query + 1);
  std::string_view rest = std::string_view(out).substr(query + 1, end - query - 1);
  while (true) {
    const std::size_t amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    const std::size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    if (eq != std::string_view::npos && (key == "sid" || key == "response")) {
      redacted.append(key).append("=xxxxx");
    } else {
      redacted.append(item);
    }
    if (amp == std::string_view::npos) break;
    redacted.push_back('&');
    rest.remove_prefix(amp + 1);
  }
  return redacted + out.substr(end);
}

}  // namespace net
