// Raw bytes sent to the HTTP server as one client's whole side of a
// connection: the server answers or closes, never hangs or crashes, and
// handlers see a decoded path and header fields they can look up. Routes:
// "/metrics" (the metrics handler over a small registry) and "/probe",
// which checks what it was handed (path, header fields, query).
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "fuzz_util.h"
#include "serving/handler.h"
#include "net/http_server.h"

namespace {

class Probe final : public net::HttpHandler {
 public:
  void Serve(const net::ServerRequest& request, net::ResponseWriter& response) override {
    FUZZ_CHECK(request.path.find('\0') == std::string::npos, fuzz::Shown(request.path));
    for (const net::Header& h : request.header.fields()) {
      FUZZ_CHECK(request.header.Has(h.name), fuzz::Shown(h.name));
    }
    for (const net::QueryParam& p : request.query) {
      FUZZ_CHECK(!request.QueryValues(p.name).empty(), fuzz::Shown(p.name));
    }
    response.Header().Set("Content-Type", "text/plain");
    (void)response.Write(request.method + " " + request.path + "\n");
  }
};

int ServerPort() {
  static const int port = [] {
    static metrics::Registry registry;
    auto handler = serving::MetricsHandler::Create(registry);
    if (!handler) fuzz::Fail(__FILE__, __LINE__, "the metrics handler", handler.error().message);
    auto server = net::HttpServer::Start(
        "127.0.0.1:0", {{"/metrics", *handler}, {"/probe", std::make_shared<Probe>()}});
    if (!server) fuzz::Fail(__FILE__, __LINE__, "the server starts", server.error().message);
    static std::unique_ptr<net::HttpServer> running = std::move(*server);
    return running->port();
  }();
  return port;
}

// 0 or the connect error. libFuzzer's timer signal can interrupt a
// blocking connect, which then goes on in the background: its outcome is
// waited for rather than taken for a failure.
int Connect(int fd, const sockaddr_in& addr) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
  if (errno != EINTR) return errno;
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, 10'000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) return ready == 0 ? ETIMEDOUT : errno;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
    return error;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(ServerPort()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (const int error = Connect(fd, addr); error != 0) fuzz::Fail(__FILE__, __LINE__, "connect", std::strerror(error));
  // The server may answer and close before reading everything: a failed
  // send is no fault.
  for (std::size_t sent = 0; sent < size;) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);

  // libFuzzer's timer signal interrupts poll: wait on until the deadline.
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    FUZZ_CHECK(ready == 1, "no answer and no close within 10 s after the client finished sending");
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  FUZZ_CHECK(answer.empty() || answer.starts_with("HTTP/1."), fuzz::Shown(answer));
  return 0;
}
