#include "net/http_server.h"

#include <civetweb.h>
#include <netdb.h>
#include <sys/socket.h>
#include <strings.h>

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>

#include "net/status_text.h"

namespace net {
namespace {

// civetweb's library initialisation is process-wide; done once.
void InitLibrary() {
  static const bool done = [] {
    mg_init_library(0);
    return true;
  }();
  (void)done;
}

// Splits "host:port" as the address forms of the listener expect; the host
// of "[::1]:9042" comes back without brackets.
util::Status SplitHostPort(std::string_view address, std::string& host, std::string& port) {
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
  if (h.find_first_of("[]") != std::string_view::npos) {
    return util::Fail("address " + std::string(address) + ": unexpected bracket in address");
  }
  host = std::string(h);
  return {};
}

constexpr unsigned kFeatureIpv6 = 8;  // mg_check_feature bit

// The listening_ports form of address: an IP literal and a numeric port,
// "+port" for all interfaces (IPv4 and IPv6).
util::Expected<std::string> ListeningPorts(std::string_view address) {
  if (address.empty()) address = ":80";
  std::string host, port;
  if (auto st = SplitHostPort(address, host, port); !st) return util::Fail(st.error().message);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.empty() ? "0" : port.c_str(), &hints, &found);
      rc != 0) {
    return util::Fail(std::string(::gai_strerror(rc)));
  }
  // Prefer IPv4 when a name resolves to both families.
  const addrinfo* pick = found;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  }
  char numeric_host[NI_MAXHOST], numeric_port[NI_MAXSERV];
  const int rc = ::getnameinfo(pick->ai_addr, pick->ai_addrlen, numeric_host, sizeof numeric_host, numeric_port,
                               sizeof numeric_port, NI_NUMERICHOST | NI_NUMERICSERV);
  const int family = pick->ai_family;
  ::freeaddrinfo(found);
  if (rc != 0) return util::Fail(std::string(::gai_strerror(rc)));
  // "+port" is IPv4 and IPv6 where civetweb was built with IPv6, else IPv4.
  if (host.empty()) return std::string("+") + numeric_port;
  if (family == AF_INET6) {
    if (mg_check_feature(kFeatureIpv6) == 0) return util::Fail("IPv6 addresses are not supported by this HTTP server build");
    return std::string("[") + numeric_host + "]:" + numeric_port;
  }
  return std::string(numeric_host) + ":" + numeric_port;
}

void AppendDate(std::string& out) {
  char buf[64];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  out.append(buf, std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm));
}

// Collects the handler's answer and sends head and body in one write.
class BufferedResponse final : public ResponseWriter {
 public:
  HeaderMap& Header() override { return header_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  util::Expected<std::size_t> Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    if (body_.empty()) {
      body_.reserve(kHeadRoom + data.size());
      body_.resize(kHeadRoom);
    }
    body_.append(data);
    return data.size();
  }

  // Sends the answer; returns the status sent.
  int Send(mg_connection* conn, bool head_only, bool keep_alive, bool http10) {
    if (status_ == 0) status_ = 200;
    if (body_.empty()) body_.resize(kHeadRoom);
    const std::size_t body_size = body_.size() - kHeadRoom;
    std::string head = "HTTP/1.1 " + std::to_string(status_) + " ";
    head.append(StatusText(status_));
    head += "\r\n";
    for (const net::Header& h : header_.fields()) {
      if (::strcasecmp(h.name.c_str(), "Content-Length") == 0 || ::strcasecmp(h.name.c_str(), "Connection") == 0) {
        continue;
      }
      head += h.name + ": " + h.value + "\r\n";
    }
    if (!header_.Has("Date")) {
      head += "Date: ";
      AppendDate(head);
      head += "\r\n";
    }
    head += "Content-Length: " + std::to_string(body_size) + "\r\n";
    if (!keep_alive) {
      head += "Connection: close\r\n";
    } else if (http10) {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    // Head and body leave in one write: the head goes into the room kept
    // in front of the body, or, when larger, the two are joined.
    const std::size_t send_size = head_only ? 0 : body_size;
    if (head.size() <= kHeadRoom) {
      char* start = body_.data() + kHeadRoom - head.size();
      std::memcpy(start, head.data(), head.size());
      mg_write(conn, start, head.size() + send_size);
    } else {
      head.append(body_, kHeadRoom, send_size);
      mg_write(conn, head.data(), head.size());
    }
    return status_;
  }

 private:
  static constexpr std::size_t kHeadRoom = 512;
  HeaderMap header_;
  int status_ = 0;
  std::string body_;
};

class NotFound final : public HttpHandler {
 public:
  void Serve(const ServerRequest&, ResponseWriter& response) override {
    response.Header().Set("Content-Type", "text/plain; charset=utf-8");
    response.Header().Set("X-Content-Type-Options", "nosniff");
    response.WriteHeader(404);
    (void)response.Write("404 page not found\n");
  }
};

}  // namespace

struct HttpServer::Impl {
  std::vector<Route> routes;
  NotFound not_found;
  mg_context* ctx = nullptr;
  std::mutex mu;
  std::condition_variable stopped;
  bool stopping = false;

  HttpHandler& Find(std::string_view path) {
    for (const Route& r : routes) {
      if (r.path == path) return *r.handler;
    }
    return not_found;
  }

  static int BeginRequest(mg_connection* conn) {
    const mg_request_info* ri = mg_get_request_info(conn);
    auto* self = static_cast<Impl*>(ri->user_data);
    ServerRequest request;
    request.method = ri->request_method ? ri->request_method : "";
    request.path = ri->local_uri_raw ? ri->local_uri_raw : "";
    for (int i = 0; i < ri->num_headers; ++i) request.header.Add(ri->http_headers[i].name, ri->http_headers[i].value);

    BufferedResponse response;
    self->Find(request.path).Serve(request, response);

    // The same rule civetweb applies when deciding to keep the connection.
    const std::string_view connection = request.header.Get("Connection");
    const bool http10 = ri->http_version == nullptr || std::strcmp(ri->http_version, "1.1") != 0;
    const bool keep_alive = request.header.Has("Connection") ? ::strcasecmp(connection.data(), "keep-alive") == 0
                                                              : !http10;
    return response.Send(conn, request.method == "HEAD", keep_alive, http10);
  }

  // civetweb logs errors through this callback only; the server prints nothing.
  // While starting, the first message is kept: it names why binding failed.
  static int KeepLog(const mg_connection*, const char* message) {
    if (starting_log != nullptr && starting_log->empty()) *starting_log = message;
    return 1;
  }
  static thread_local std::string* starting_log;
};

thread_local std::string* HttpServer::Impl::starting_log = nullptr;

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  if (impl_->ctx != nullptr) mg_stop(impl_->ctx);
}

util::Expected<std::unique_ptr<HttpServer>> HttpServer::Start(std::string_view address, std::vector<Route> routes) {
  InitLibrary();
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  auto ports = ListeningPorts(address);
  if (!ports) return util::Fail(prefix + ports.error().message);

  auto impl = std::make_unique<Impl>();
  impl->routes = std::move(routes);
  // No time limits of our own: the read/write and keep-alive idle limits
  // are set to a day, civetweb's largest sensible value.
  const char* options[] = {"listening_ports", ports->c_str(),
                           "num_threads", "64",
                           "connection_queue", "256",
                           "enable_keep_alive", "yes",
                           "keep_alive_timeout_ms", "86400000",
                           "request_timeout_ms", "86400000",
                           "tcp_nodelay", "1",
                           "decode_url", "yes",
                           nullptr};
  mg_callbacks callbacks{};
  callbacks.begin_request = &Impl::BeginRequest;
  callbacks.log_message = &Impl::KeepLog;
  // No access-log callback: with one set, civetweb formats every access
  // line with localtime(), which races between its worker threads.
  char error_text[256] = "";
  unsigned error_code = 0;
  mg_error_data error{&error_code, error_text, sizeof error_text};
  mg_init_data init{&callbacks, impl.get(), options};
  std::string log;
  Impl::starting_log = &log;
  impl->ctx = mg_start2(&init, &error);
  Impl::starting_log = nullptr;
  if (impl->ctx == nullptr) {
    return util::Fail(prefix + (!log.empty() ? log : error_text[0] ? error_text : "cannot start server"));
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

int HttpServer::port() const {
  mg_server_port ports[4];
  const int n = mg_get_server_ports(impl_->ctx, 4, ports);
  return n > 0 ? ports[0].port : 0;
}

util::Error HttpServer::Wait() {
  std::unique_lock lock(impl_->mu);
  impl_->stopped.wait(lock, [this] { return impl_->stopping; });
  return util::Error{"http: Server closed"};
}

util::Error ListenAndServe(std::string_view address, std::vector<Route> routes) {
  auto server = HttpServer::Start(address, std::move(routes));
  if (!server) return server.error();
  return (*server)->Wait();
}

}  // namespace net
