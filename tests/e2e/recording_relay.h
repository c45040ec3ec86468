// A loopback TCP relay between a scraper and the exporter that keeps what
// passes in both directions, so a test can see what the scraper asked for
// and what it was answered.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/loopback.h"

namespace e2e {

class RecordingRelay {
 public:
  explicit RecordingRelay(int target_port) : target_port_(target_port) {
    listen_fd_ = testing_http::ListenLoopback(&port_);
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~RecordingRelay() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    std::lock_guard lock(mu_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    for (std::thread& t : pumps_) t.join();
    for (int fd : open_) ::close(fd);
    ::close(listen_fd_);
  }

  int port() const { return port_; }

  std::string Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::string Answers() {
    std::lock_guard lock(mu_);
    return answers_;
  }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int client = ::accept(listen_fd_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = testing_http::ConnectLoopback(target_port_);
      if (server < 0) {
        ::close(client);
        continue;
      }
      std::lock_guard lock(mu_);
      open_.push_back(client);
      open_.push_back(server);
      pumps_.emplace_back([this, client, server] { Pump(client, server, requests_); });
      pumps_.emplace_back([this, client, server] { Pump(server, client, answers_); });
    }
  }

  // Copies from one socket to the other until either side ends.
  void Pump(int from, int to, std::string& record) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0) break;
      {
        std::lock_guard lock(mu_);
        if (record.size() < kKeep) record.append(buf, static_cast<std::size_t>(n));
      }
      if (::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_WR);
  }

  static constexpr std::size_t kKeep = 1 << 20;
  int target_port_;
  int listen_fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> pumps_;
  std::string requests_, answers_;
};

}  // namespace e2e
