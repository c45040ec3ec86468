/*
 * Opens the listening socket in the order the system needs: create, set options, bind, listen. The
 * descriptor belongs to a ListenSocket from its creation, so each later error return closes it.
 * Moving hands the descriptor on and leaves -1 behind, which the destructor skips.
 */
#include "net/listen_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace net {
namespace {

// Reads errno, so it must run before another call can change it.
util::Error SystemError(const char* step) { return util::Error{std::string(step) + ": " + std::strerror(errno)}; }

}  // namespace

// Finds out by creating an IPv6 socket and closing it again; nothing is bound.
bool HostHasIpv6() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

util::Expected<ListenSocket> ListenSocket::Open(const ListenAddress& address) {
  sockaddr_storage addr{};
  socklen_t size = 0;
  bool dual_stack = false;
  // Only the port of the resolved address is used here, since its family may be IPv4 even where
  // one IPv6 socket can serve both.
  if (address.all_interfaces) {
    dual_stack = HostHasIpv6();
    if (dual_stack) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_any;
      a->sin6_port = htons(static_cast<std::uint16_t>(address.port));
      size = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_ANY);
      a->sin_port = htons(static_cast<std::uint16_t>(address.port));
      size = sizeof *a;
    }
  } else {
    addr = address.addr;
    size = address.size;
  }
  ListenSocket s(::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.fd_ < 0) return std::unexpected(SystemError("socket"));
  const int on = 1;
  (void)::setsockopt(s.fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // rebinding beside closing connections
  if (addr.ss_family == AF_INET6) {
    // Set explicitly both ways, because the default is a system setting; 0 lets IPv4 clients in as
    // mapped addresses.
    const int v6only = dual_stack ? 0 : 1;
    if (::setsockopt(s.fd_, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0) {
      return std::unexpected(SystemError("setsockopt"));
    }
  }
  if (::bind(s.fd_, reinterpret_cast<const sockaddr*>(&addr), size) != 0) return std::unexpected(SystemError("bind"));
  if (::listen(s.fd_, SOMAXCONN) != 0) return std::unexpected(SystemError("listen"));
  return s;
}

ListenSocket& ListenSocket::operator=(ListenSocket&& other) noexcept {
  // Without this test, self-assignment would close the descriptor it keeps.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

ListenSocket::~ListenSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// Asks the kernel, so a port chosen at bind shows up; 0 means the query failed.
int ListenSocket::port() const {
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return 0;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace net
