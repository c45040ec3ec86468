// A TLS front for a plain loopback server in tests (GnuTLS): it accepts TLS
// connections with a given certificate and relays the plain bytes to the
// target port, so the router simulator can be reached over https.
#pragma once

#include <gnutls/gnutls.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback.h"
#include "net/test_pki.h"

namespace testing_tls {

class TlsFront {
 public:
  TlsFront(int target_port, const Pem& identity) : target_port_(target_port) {
    gnutls_certificate_allocate_credentials(&cred_);
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(identity.cert.data())),
                        static_cast<unsigned>(identity.cert.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(identity.key.data())),
                       static_cast<unsigned>(identity.key.size())};
    gnutls_certificate_set_x509_key_mem(cred_, &cert, &key, GNUTLS_X509_FMT_PEM);
    listen_fd_ = testing_http::ListenLoopback(&port_);
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~TlsFront() {
    stop_ = true;
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : relays_) t.join();
    for (int fd : open_) ::close(fd);
    ::close(listen_fd_);
    gnutls_certificate_free_credentials(cred_);
  }

  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  int port() const { return port_; }
  std::string BaseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(listen_fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mu_);
      open_.push_back(client);
      relays_.emplace_back([this, client] { Relay(client); });
    }
  }

  int ConnectTarget() {
    const int fd = testing_http::ConnectLoopback(target_port_);
    if (fd < 0) return -1;
    std::lock_guard lock(mu_);
    open_.push_back(fd);
    return fd;
  }

  // One connection: handshake, then bytes both ways until either side ends.
  void Relay(int client) {
    gnutls_session_t session;
    gnutls_init(&session, GNUTLS_SERVER);
    gnutls_set_default_priority(session);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, cred_);
    gnutls_transport_set_int(session, client);
    gnutls_handshake_set_timeout(session, 10000);
    int rc;
    do {
      rc = gnutls_handshake(session);
    } while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
    const int target = rc < 0 ? -1 : ConnectTarget();
    char buf[16384];
    while (target >= 0 && !stop_) {
      if (gnutls_record_check_pending(session) == 0) {
        pollfd p[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0) continue;
        if (p[1].revents != 0) {
          const ssize_t n = ::recv(target, buf, sizeof buf, 0);
          if (n <= 0 || gnutls_record_send(session, buf, static_cast<size_t>(n)) < 0) break;
          continue;
        }
        if (p[0].revents == 0) continue;
      }
      const ssize_t n = gnutls_record_recv(session, buf, sizeof buf);
      if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
      if (n <= 0 || ::send(target, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    if (target >= 0) ::shutdown(target, SHUT_RDWR);
    gnutls_bye(session, GNUTLS_SHUT_WR);
    gnutls_deinit(session);
    ::shutdown(client, SHUT_RDWR);
  }

  int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  gnutls_certificate_credentials_t cred_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> open_;  // closed when the front goes, not before: fd numbers are not reused meanwhile
  std::vector<std::thread> relays_;
};

}  // namespace testing_tls
