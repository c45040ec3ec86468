#include "net/url.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <boost/url/parse.hpp>

#include "util/ascii.h"
#include "util/number.h"
#include "util/quote.h"

namespace net {

namespace {

// Boost.URL 1.81 ends the port at the first non-digit and takes the rest
// as the path ("h:80x/" gives port 80, path "x/"); after an authority the
// path must be empty or start with "/".
util::Status CheckPathAfterAuthority(const boost::urls::url_view& u) {
  std::string_view path = u.encoded_path();
  if (u.has_authority() && !path.empty() && path.front() != '/') {
    return util::Fail("invalid character " + util::Quote(path.substr(0, 1)) + " after host or port");
  }
  return {};
}

// An absolute URI, or the parser's reason.
util::Expected<boost::urls::url_view> ParseUri(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return util::Fail(parsed.error().message());
  if (auto st = CheckPathAfterAuthority(*parsed); !st) return std::unexpected(std::move(st.error()));
  return *parsed;
}

}  // namespace

util::Expected<std::string> ReferenceHost(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return util::Fail("not a valid URI reference (" + parsed.error().message() + ")");
  const boost::urls::url_view& u = *parsed;
  if (!u.has_authority()) return std::string();
  if (auto st = CheckPathAfterAuthority(u); !st) return std::unexpected(std::move(st.error()));
  switch (u.host_type()) {
    case boost::urls::host_type::ipv6:
    case boost::urls::host_type::ipvfuture:
      return std::string(u.host_address());
    default:
      return std::string(u.host());
  }
}

bool HasUserInfo(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  return parsed && parsed->has_userinfo();
}

namespace {

// The scheme of an http or https URL in lower case, empty for any other.
std::string HttpScheme(const boost::urls::url_view& u) {
  std::string scheme = util::LowerAscii(std::string(u.scheme()));
  return scheme == "http" || scheme == "https" ? scheme : std::string();
}

}  // namespace

util::Status CheckUrl(std::string_view url) {
  auto parsed = ParseUri(url);
  const std::string shown = "parse \"" + util::OutsideText(RedactUrl(url)) + "\": ";
  if (!parsed) return util::Fail(shown + parsed.error().message);
  if (HttpScheme(*parsed).empty()) return util::Fail(shown + "unsupported scheme");
  return {};
}

util::Expected<std::string> Origin(std::string_view url) {
  auto parsed = ParseUri(url);
  const std::string shown = util::Quote(util::OutsideText(RedactUrl(url)));
  if (!parsed) return util::Fail(shown + " is not a URL");
  const boost::urls::url_view& u = *parsed;
  const std::string scheme = HttpScheme(u);
  if (scheme.empty()) return util::Fail(shown + " is not an http or https URL");
  if (!u.has_authority() || u.encoded_host().empty()) return util::Fail(shown + " names no host");
  std::uint64_t port = scheme == "http" ? 80 : 443;
  if (!u.port().empty()) {
    // As the connection reads it: "0080" is port 80.
    util::Expected<std::uint64_t> given = util::ParseUint64(u.port());
    if (!given || *given > 65535) return util::Fail(shown + " has an invalid port");
    port = *given;
  }
  return scheme + "://" + util::LowerAscii(std::string(u.encoded_host())) + ":" + std::to_string(port);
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

namespace {

// Where RedactPassword hides: [from, to), to the last "@".
struct Hidden {
  std::size_t from, to;
};

std::optional<Hidden> PasswordSpan(std::string_view url) {
  // Parsers disagree on where user information ends: curl takes one to
  // three slashes or backslashes after the scheme, reads "http" as the user
  // of "http:u:p@h", and ends the authority at the first "/", "?" or "#",
  // so "u:12/34@h" is host u, port 12 to it, while the user meant password
  // "12/34". Whatever reading a client takes, a password lies between the
  // first ":" after the scheme and its slashes and the last "@"; hiding
  // all of it also hides the port and path of a URL that merely has an
  // "@" in its path or query, which costs a message little.
  std::size_t start = 0;
  const std::size_t scheme_end = url.find(':');
  if (scheme_end != std::string_view::npos && IsScheme(url.substr(0, scheme_end)) &&
      scheme_end + 1 < url.size() && IsSlash(url[scheme_end + 1])) {
    start = scheme_end + 1;
  }
  while (start < url.size() && IsSlash(url[start])) ++start;
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::nullopt;
  const std::size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::nullopt;
  return Hidden{colon + 1, at};
}

std::string WithHidden(std::string_view url, Hidden h) {
  return std::string(url.substr(0, h.from)) + "xxxxx" + std::string(url.substr(h.to));
}

bool IsValueEnd(char c) { return c == '&' || c == '#'; }

// The length of the secret parameter name and its "=" at the front of s,
// 0 when s does not start with one.
std::size_t SecretKeyLength(std::string_view s) {
  for (std::string_view key : {"sid=", "response="}) {
    if (s.starts_with(key)) return key.size();
  }
  return 0;
}

// True when text holds a secret parameter whose value runs to its end.
bool EndsInSecretValue(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '?' && text[i] != '&') continue;
    const std::size_t key = SecretKeyLength(text.substr(i + 1));
    if (key == 0) continue;
    const std::size_t value = i + 1 + key;
    if (std::find_if(text.begin() + value, text.end(), IsValueEnd) == text.end()) return true;
  }
  return false;
}

}  // namespace

std::string RedactPassword(std::string_view url) {
  const std::optional<Hidden> h = PasswordSpan(url);
  return h ? WithHidden(url, *h) : std::string(url);
}

std::string RedactUrl(std::string_view url) {
  std::string out;
  if (const std::optional<Hidden> h = PasswordSpan(url); !h) {
    out = url;
  } else {
    out = WithHidden(url, *h);
    // The hidden part may have taken the "?" and the start of a session id
    // or login response whose value goes on after the "@": the rest of it
    // is hidden too.
    if (EndsInSecretValue(url.substr(h->from, h->to - h->from))) {
      const std::size_t at = h->from + 5;  // the "@" after "xxxxx"
      const std::size_t end = std::min(out.find_first_of("&#", at), out.size());
      if (end > at + 1) out.replace(at + 1, end - at - 1, "xxxxx");
    }
  }
  // Every "sid=" or "response=" right after a "?" or "&", wherever it
  // stands: hiding the password may have taken the "?" that starts the
  // query, and one reading's path or fragment is another one's query.
  std::string redacted;
  redacted.reserve(out.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '?' && out[i] != '&') continue;
    const std::size_t key = SecretKeyLength(std::string_view(out).substr(i + 1));
    if (key == 0) continue;
    const std::size_t value = i + 1 + key;
    const std::size_t end = std::min(out.find_first_of("&#", value), out.size());
    redacted.append(out, copied, value - copied).append("xxxxx");
    copied = end;
    i = end - 1;
  }
  redacted.append(out, copied);
  return redacted;
}

}  // namespace net
