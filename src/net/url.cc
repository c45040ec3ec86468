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

// True when authority (without user information) reads as a host and an
// optional numeric port: a bracketed literal, or a name with at most one
// ":" and only digits after it.
bool HostAndPort(std::string_view authority) {
  std::string_view port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = authority.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
  } else {
    std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos) return true;
    port = authority.substr(colon + 1);
  }
  return port.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string RedactPassword(std::string_view url) {
  // Authority: after "scheme://" or a leading "//", up to "/", "?" or "#".
  std::size_t start = 0;
  if (!url.starts_with("//")) {
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || url.substr(colon + 1, 2) != "//") {
      return std::string(url);
    }
    for (std::size_t i = 0; i < colon; ++i) {
      char c = url[i];
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
      if (!ok) return std::string(url);
    }
    start = colon + 1;
  }
  start += 2;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    // A password holding "/", "?" or "#" unescaped ends the authority early:
    // "user:pa" of "user:pa/ss@host" then is no host and port. Such a URL
    // is invalid anyway; hide everything up to the last "@".
    if (authority.find(':') == std::string_view::npos || HostAndPort(authority)) return std::string(url);
    std::size_t last = url.rfind('@');
    if (last == std::string_view::npos || last < end) return std::string(url);
    authority = url.substr(start, last + 1 - start);
    at = last - start;
  }
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start + colon + 1)) + "xxxxx" + std::string(url.substr(start + at));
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
