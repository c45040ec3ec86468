/*
 * Turns listen text into a socket address in three steps: split at the last colon, range-check a
 * numeric port, then let getaddrinfo resolve both halves. A failing step ends the work, so the
 * resolver sees only text that passed the earlier ones. The result is a copy and holds nothing of
 * the resolver's list.
 */
#include "net/listen_address.h"

#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace net {
namespace {

// Splits "host:port"; the host of "[::1]:9042" comes back without brackets.
util::Status SplitHostPort(std::string_view address, std::string& host, std::string& port) {
  // The last colon splits, so "[::1]:9042" gives "[::1]" and "9042", while a bare "::1:80" leaves
  // "::1" and is refused below.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return util::Fail("address " + std::string(address) + ": missing port in address");
  std::string_view h = address.substr(0, colon);
  port = std::string(address.substr(colon + 1));
  if (h.starts_with('[')) {
    if (!h.ends_with(']')) return util::Fail("address " + std::string(address) + ": missing ']' in address");
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    return util::Fail("address " + std::string(address) + ": too many colons in address");
  }
  // Catches brackets left inside, as in "a]b:80" or "[[::1]]:80".
  if (h.find_first_of("[]") != std::string_view::npos) {
    return util::Fail("address " + std::string(address) + ": unexpected bracket in address");
  }
  host = std::string(h);
  return {};
}

// A numeric port ("+" allowed, as the resolver takes it) must fit in 16
// bits: the resolver would take 99999 as 99999 mod 65536. Anything else is
// a service name for the resolver ("http").
util::Status CheckPort(std::string_view address, std::string_view port) {
  std::string_view digits = port.starts_with('+') ? port.substr(1) : port;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return {};
  // Drops leading zeros, so "00080" counts as "80"; for "000" the search gives npos and min caps
  // it at the whole length.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  // The length is tested first, so stoul gets at most five digits and cannot overflow.
  if (digits.size() > 5 || (!digits.empty() && std::stoul(std::string(digits)) > 65535)) {
    return util::Fail("address " + std::string(address) + ": port " + std::string(port) + " above 65535");
  }
  return {};
}

int PortOf(const sockaddr* addr) {
  if (addr->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
}

}  // namespace

util::Expected<ListenAddress> ResolveListenAddress(std::string_view address) {
  if (address.empty()) address = ":80";
  std::string host, port;
  if (auto st = SplitHostPort(address, host, port); !st) return util::Fail(st.error().message);
  if (auto st = CheckPort(address, port); !st) return util::Fail(st.error().message);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  // A null host with AI_PASSIVE yields the wildcard address; port "0" lets the system choose one
  // at bind.
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.empty() ? "0" : port.c_str(), &hints, &found);
      rc != 0) {
    return util::Fail(std::string(::gai_strerror(rc)));
  }
  // The resolver's first result stands unless an IPv4 one is in the list.
  const addrinfo* pick = found;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  ListenAddress out;
  out.all_interfaces = host.empty();
  out.size = pick->ai_addrlen;
  std::memcpy(&out.addr, pick->ai_addr, pick->ai_addrlen);
  // Read back from the result, so a service name such as "http" becomes its number.
  out.port = PortOf(pick->ai_addr);
  ::freeaddrinfo(found);
  return out;
}

}  // namespace net
