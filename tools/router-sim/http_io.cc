/*
 * Carries requests and answers between civetweb connections and the simulator's own types, and
 * breaks connections on purpose in ways civetweb has no call for. Whole, halved and endless
 * answers share one function for the head. Resets and shutdowns go around civetweb: they search
 * the process's descriptors for sockets whose local port is the server's and act on those
 * directly. Nothing is kept between calls.
 */
#include "router-sim/http_io.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "router-sim/faults.h"

namespace router_sim {
namespace {

// Checked before each read, so the last buffer may carry a body up to 16383 bytes past 16 MiB;
// what follows stays unread.
constexpr std::size_t kMaxRequestBody = 16u << 20;

// Gives -1 for anything that is not an IP socket, and with peer set also for a listening socket,
// which has a local port but no peer. ServerSockets tells accepted sockets from listeners by that.
int LocalPort(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return -1;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return -1;
}

// The head is written by hand: civetweb's own header functions format the
// Date with gmtime(), which races between worker threads.
void Head(mg_connection* conn, const Answer& a, bool chunked) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  const std::string reason = a.reason.empty() ? mg_get_response_code_text(conn, a.status) : a.reason;
  std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason +
                     "\r\nDate: " + date + "\r\nContent-Type: " + a.content_type + "\r\n";
  head += chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
  for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  mg_write(conn, head.data(), head.size());
}

// The accepted sockets of the server (with the given peer port, or any when
// peer_port is 0), found among the process's descriptors by their ports.
std::vector<int> ServerSockets(int server_port, int peer_port) {
  std::vector<int> out;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    int fd = std::atoi(e->d_name);
    // "." and ".." turn into 0 in atoi and drop out with the standard streams; the scan's own
    // descriptor is left out too.
    if (fd <= 2 || fd == dirfd(dir) || LocalPort(fd, false) != server_port) continue;
    int peer = LocalPort(fd, true);
    if (peer > 0 && (peer_port == 0 || peer == peer_port)) out.push_back(fd);
  }
  closedir(dir);
  return out;
}

}  // namespace

LoggedRequest ReadRequest(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  LoggedRequest r;
  r.received = std::chrono::steady_clock::now();
  r.method = ri->request_method ? ri->request_method : "";
  r.path = ri->request_uri ? ri->request_uri : "";
  r.query = ri->query_string ? ri->query_string : "";
  for (int i = 0; i < ri->num_headers; ++i) {
    r.headers.emplace_back(ri->http_headers[i].name, ri->http_headers[i].value);
  }
  char buf[16384];
  int n;
  // mg_read gives 0 at the end and a negative value on failure; either ends the loop, and what
  // came before is kept.
  while (r.body.size() < kMaxRequestBody && (n = mg_read(conn, buf, sizeof buf)) > 0) {
    r.body.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

namespace {

void WriteBody(mg_connection* conn, std::string_view body) {
  std::size_t done = 0;
  while (done < body.size()) {
    int n = mg_write(conn, body.data() + done, body.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void WriteAnswer(mg_connection* conn, const Answer& a) {
  Head(conn, a, false);
  WriteBody(conn, a.body);
}

void WriteHalfThenReset(mg_connection* conn, const Answer& a, int server_port) {
  Head(conn, a, false);
  // Rounded down: of 5 bytes 2 are sent, of 1 byte none.
  WriteBody(conn, std::string_view(a.body).substr(0, a.body.size() / 2));
  ResetConnection(conn, server_port);
}

void WriteEndless(mg_connection* conn, const Answer& answer, const std::atomic<bool>& stop) {
  Answer a = answer;
  a.status = 200;
  Head(conn, a, true);
  std::string head = EndlessHead(a);
  if (mg_send_chunk(conn, head.data(), static_cast<unsigned>(head.size())) < 0) return;
  std::string filler = EndlessFiller(a);
  // No empty closing chunk is written on either way out, so the client never gets a complete body.
  while (!stop.load()) {
    if (mg_send_chunk(conn, filler.data(), static_cast<unsigned>(filler.size())) < 0) return;
  }
}

void ResetConnection(mg_connection* conn, int server_port) {
  int remote_port = mg_get_request_info(conn)->remote_port;
  std::vector<int> fds = ServerSockets(server_port, remote_port);
  if (fds.empty()) return;
  int target = fds.front();
  linger lg{1, 0};
  // Has to come before dup2, which does the closing: with linger on and a time of 0, close drops
  // unsent data and sends RST instead of FIN.
  setsockopt(target, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  // An unconnected socket takes over the number in one step. Were the number merely closed,
  // another thread could be given it, and civetweb's later close would hit that thread's
  // descriptor.
  int dead = socket(AF_INET, SOCK_STREAM, 0);
  if (dead < 0) return;
  dup2(dead, target);  // closes the connected socket: RST
  close(dead);
}

void ShutdownConnections(int server_port) {
  // The descriptors stay open here; closing them is left to the workers that own them.
  for (int fd : ServerSockets(server_port, 0)) shutdown(fd, SHUT_RDWR);
}

void KnockUntil(const std::string& address, int server_port, const std::atomic<bool>& done) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(server_port));
  // An address that is not dotted IPv4 falls back to 127.0.0.1.
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (!done.load()) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) {
      // The result does not matter: the attempt is what wakes the accept loop.
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace router_sim
