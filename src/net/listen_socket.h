// The server's listening socket: a non-blocking TCP socket bound to a
// resolved listen address. All interfaces means IPv4 and IPv6 on one socket
// where the host has IPv6 (IPv4 only elsewhere); an IPv6 host listens on
// IPv6 only.
#pragma once

#include "net/listen_address.h"
#include "util/error.h"

namespace net {

// A listening socket that closes itself.
class ListenSocket {
 public:
  // Fails with the step and the system's reason ("bind: Address already
  // in use").
  static util::Expected<ListenSocket> Open(const ListenAddress& address);

  ListenSocket() = default;
  ListenSocket(ListenSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ListenSocket& operator=(ListenSocket&& other) noexcept;
  ~ListenSocket();

  int fd() const { return fd_; }
  int port() const;  // the port bound (useful with port 0)

 private:
  explicit ListenSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether the host can open IPv6 sockets at all.
bool HostHasIpv6();

}  // namespace net
