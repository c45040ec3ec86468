// The address a server listens on, from its "host:port" text: an empty
// host means all interfaces, an empty text all interfaces on port 80,
// "[::1]:9042" an IPv6 host, and a host name is resolved (IPv4 preferred
// when it has both families).
#pragma once

#include <sys/socket.h>

#include <string_view>

#include "util/error.h"

namespace net {

struct ListenAddress {
  bool all_interfaces = false;  // empty host; addr then holds no host
  sockaddr_storage addr{};      // the host's address with the port
  socklen_t size = 0;
  int port = 0;

  int family() const { return addr.ss_family; }
};

// Fails on a malformed text, an unknown host or port; the message names
// the reason without the address (the listener adds it).
util::Expected<ListenAddress> ResolveListenAddress(std::string_view address);

}  // namespace net
