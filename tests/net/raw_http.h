// A bare HTTP/1.1 connection to a loopback port for tests: sends request
// text as given and reads answers framed by Content-Length, so tests see
// exactly what the server wrote and can reuse one connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace testing_http {

struct RawAnswer {
  int status = 0;
  std::string head;  // status line and header lines, CRLF-separated
  std::string body;
  bool ok = false;  // a whole answer arrived
};

class RawConnection {
 public:
  // host is an IPv4 or IPv6 literal.
  explicit RawConnection(int port, const char* host = "127.0.0.1") {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET, host, &v4.sin_addr) == 1) {
      v4.sin_family = AF_INET;
      v4.sin_port = htons(static_cast<uint16_t>(port));
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&v4), sizeof v4) == 0;
    } else if (::inet_pton(AF_INET6, host, &v6.sin6_addr) == 1) {
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(static_cast<uint16_t>(port));
      fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
      connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&v6), sizeof v6) == 0;
    }
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // Sends request and reads one answer; a HEAD answer has no body.
  RawAnswer Exchange(std::string_view request, bool head_only = false) {
    RawAnswer a;
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return a;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return a;
    }
    a.head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    a.status = std::atoi(a.head.c_str() + 9);
    std::size_t length = 0;
    if (std::string_view v = Header(a.head, "Content-Length"); !v.empty()) length = std::strtoul(std::string(v).c_str(), nullptr, 10);
    if (head_only) length = 0;
    while (buffer_.size() < length) {
      if (!Fill()) return a;
    }
    a.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    a.ok = true;
    return a;
  }

  // True when the server closed the connection (reads end of stream).
  bool ClosedByPeer() {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

  // The value of a header line in head, names matched ignoring case.
  static std::string_view Header(std::string_view head, std::string_view name) {
    std::size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
      pos += 2;
      std::string_view line = head.substr(pos, head.find("\r\n", pos) - pos);
      if (line.size() > name.size() && line[name.size()] == ':' &&
          ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
        std::string_view v = line.substr(name.size() + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        return v;
      }
    }
    return {};
  }

 private:
  bool Fill() {
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

}  // namespace testing_http
