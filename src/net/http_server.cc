#include "net/http_server.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <mutex>

#include "net/listen_address.h"
#include "net/path_unescape.h"
#include "util/ascii.h"

namespace net {
namespace {

// Effectively no limit: the process's descriptor limit comes first.
constexpr unsigned kConnectionLimit = 1u << 20;

// Collects the handler's answer, which then leaves as one buffer.
class BufferedResponse final : public ResponseWriter {
 public:
  HeaderMap& Header() override { return header_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  util::Expected<std::size_t> Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    body_.append(data);
    return data.size();
  }
  util::Expected<std::size_t> WriteOwned(std::string data) override {
    if (status_ == 0) status_ = 200;
    const std::size_t n = data.size();
    if (body_.empty()) {
      body_ = std::move(data);
    } else {
      body_.append(data);
    }
    return n;
  }

  int status() const { return status_ == 0 ? 200 : status_; }

  // The answer for MHD, owning the body; null when out of memory.
  MHD_Response* Release() {
    auto body = std::make_unique<std::string>(std::move(body_));
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(),
                                                                             &DeleteBody, body.get());
    if (r == nullptr) return nullptr;
    (void)body.release();  // owned by r now
    for (const net::Header& h : header_.fields()) {
      // MHD frames the answer and decides on the connection itself.
      if (util::EqualFoldAscii(h.name, "Content-Length") || util::EqualFoldAscii(h.name, "Connection")) {
        continue;
      }
      (void)MHD_add_response_header(r, h.name.c_str(), h.value.c_str());
    }
    return r;
  }

 private:
  static void DeleteBody(void* body) { std::unique_ptr<std::string> owned(static_cast<std::string*>(body)); }

  HeaderMap header_;
  int status_ = 0;
  std::string body_;
};

void PlainText(ResponseWriter& response, int status, std::string_view body) {
  response.Header().Set("Content-Type", "text/plain; charset=utf-8");
  response.Header().Set("X-Content-Type-Options", "nosniff");
  response.WriteHeader(status);
  (void)response.Write(body);
}

class NotFound final : public HttpHandler {
 public:
  void Serve(const ServerRequest&, ResponseWriter& response) override {
    PlainText(response, 404, "404 page not found\n");
  }
};

class Unauthorized final : public HttpHandler {
 public:
  explicit Unauthorized(std::string challenge) : challenge_(std::move(challenge)) {}
  void Serve(const ServerRequest&, ResponseWriter& response) override {
    response.Header().Set("WWW-Authenticate", challenge_);
    PlainText(response, 401, "Unauthorized\n");
  }

 private:
  std::string challenge_;
};

MHD_Result AddHeader(void* cls, MHD_ValueKind, const char* name, const char* value) {
  static_cast<HeaderMap*>(cls)->Add(name, value != nullptr ? value : "");
  return MHD_YES;
}

MHD_Result AddQueryParam(void* cls, MHD_ValueKind, const char* name, const char* value) {
  static_cast<std::vector<QueryParam>*>(cls)->push_back({name, value != nullptr ? value : ""});
  return MHD_YES;
}

// Percent-decodes in place as MHD's own decoder does, but keeps "%00".
std::size_t Unescape(void*, MHD_Connection*, char* s) { return UnescapeInPlace(s); }

// Answers go out as soon as they are written.
void SetNoDelay(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info == nullptr) return;
  const int on = 1;
  (void)::setsockopt(info->connect_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// All interfaces means IPv4 and IPv6 on one socket where the host has IPv6.
bool HostHasIpv6() {
  if (MHD_is_feature_supported(MHD_FEATURE_IPv6) != MHD_YES) return false;
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

struct HttpServer::Impl {
  std::vector<Route> routes;
  NotFound not_found;
  std::unique_ptr<TlsServerSetup> tls;      // null: plain HTTP
  std::shared_ptr<const BasicAuth> auth;    // null: no authentication
  std::unique_ptr<Unauthorized> unauthorized;
  MHD_Daemon* daemon = nullptr;
  std::mutex mu;
  std::condition_variable stopped;
  bool stopping = false;
  bool started = false;  // guarded by mu
  std::string start_log;  // guarded by mu

  HttpHandler& HandlerFor(const ServerRequest& request) {
    if (auth && !auth->Allows(request.header.Get("Authorization"))) return *unauthorized;
    for (const Route& r : routes) {
      if (r.path == request.path) return *r.handler;
    }
    return not_found;
  }

  // A new connection, before anything is read from it.
  static void OnConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    if (code != MHD_CONNECTION_NOTIFY_STARTED) return;
    SetNoDelay(connection);
    if (auto* self = static_cast<Impl*>(cls); self->tls) self->tls->PrepareConnection(connection);
  }

  // Called once the headers are in, then for each piece of the body, then
  // once the request is complete; only then is it answered. Bodies are
  // read and dropped.
  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                           const char*, std::size_t* upload_size, void** request_state) {
    auto* self = static_cast<Impl*>(cls);
    if (*request_state == nullptr) {
      *request_state = self;  // a marker only: nothing to free
      return MHD_YES;
    }
    if (*upload_size != 0) {
      *upload_size = 0;
      return MHD_YES;
    }
    ServerRequest request;
    request.method = method;
    request.path = url;
    const int headers = MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr);
    if (headers > 0) request.header.Reserve(static_cast<std::size_t>(headers));
    (void)MHD_get_connection_values(connection, MHD_HEADER_KIND, &AddHeader, &request.header);
    (void)MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &AddQueryParam, &request.query);

    BufferedResponse response;
    self->HandlerFor(request).Serve(request, response);
    MHD_Response* answer = response.Release();
    if (answer == nullptr) return MHD_NO;
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status()), answer);
    MHD_destroy_response(answer);
    return queued;
  }

  // MHD reports errors through this callback only; the server prints
  // nothing. While starting, the last message is kept: it names why the
  // daemon did not start.
  static void KeepLog(void* cls, const char* format, va_list args) {
    auto* self = static_cast<Impl*>(cls);
    std::lock_guard lock(self->mu);
    if (self->started) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string_view line = text;
    while (line.ends_with('\n')) line.remove_suffix(1);
    self->start_log = std::string(line);
  }

  MHD_Daemon* StartDaemon(const ListenAddress& address, bool dual_stack) {
    // Thread per connection, no idle or request time limit, polled with
    // poll() so descriptor numbers are not limited to select()'s range. The
    // inter-thread channel lets a finished connection thread wake the
    // listening thread, which joins it and closes its socket; without it
    // both wait for the next connection to arrive.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                     MHD_USE_ITC | MHD_USE_ERROR_LOG;
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&KeepLog), this},
        {MHD_OPTION_CONNECTION_TIMEOUT, 0, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&OnConnection), this},
        {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&Unescape), nullptr},
    };
    if (tls) {
      flags |= MHD_USE_TLS;
      tls->AppendDaemonOptions(options);
    }
    if (address.all_interfaces) {
      if (dual_stack) flags |= MHD_USE_DUAL_STACK;
    } else {
      if (address.family() == AF_INET6) flags |= MHD_USE_IPv6;
      options.push_back({MHD_OPTION_SOCK_ADDR, 0, const_cast<sockaddr_storage*>(&address.addr)});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    return MHD_start_daemon(flags, static_cast<std::uint16_t>(address.port), nullptr, nullptr, &Access, this,
                            MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  if (impl_->daemon != nullptr) MHD_stop_daemon(impl_->daemon);
}

util::Expected<std::unique_ptr<HttpServer>> HttpServer::Start(std::string_view address, std::vector<Route> routes,
                                                               HttpServerOptions options) {
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  auto listen = ResolveListenAddress(address);
  if (!listen) return util::Fail(prefix + listen.error().message);
  if (options.tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
    return util::Fail(prefix + "this libmicrohttpd has no TLS support");
  }

  auto impl = std::make_unique<Impl>();
  impl->routes = std::move(routes);
  if (options.tls) impl->tls = std::make_unique<TlsServerSetup>(std::move(*options.tls));
  if (options.basic_auth) {
    impl->auth = std::move(options.basic_auth);
    impl->unauthorized = std::make_unique<Unauthorized>(impl->auth->Challenge());
  }
  impl->daemon = impl->StartDaemon(*listen, listen->all_interfaces && HostHasIpv6());
  std::string log;
  {
    std::lock_guard lock(impl->mu);
    impl->started = true;
    log = std::move(impl->start_log);
  }
  if (impl->daemon == nullptr) return util::Fail(prefix + (log.empty() ? "cannot start server" : log));
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

int HttpServer::port() const {
  const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  return info != nullptr ? info->port : 0;
}

// MHD has no way to report a failure once the daemon runs (it logs failed
// accepts and goes on), so this waits until the server is destroyed.
util::Error HttpServer::Wait() {
  std::unique_lock lock(impl_->mu);
  impl_->stopped.wait(lock, [this] { return impl_->stopping; });
  return util::Error{"http: Server closed"};
}

util::Error ListenAndServe(std::string_view address, std::vector<Route> routes, HttpServerOptions options) {
  auto server = HttpServer::Start(address, std::move(routes), std::move(options));
  if (!server) return server.error();
  return (*server)->Wait();
}

}  // namespace net
