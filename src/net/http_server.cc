#include "net/http_server.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "net/connection_watch.h"
#include "net/listen_address.h"
#include "net/listen_socket.h"
#include "net/mhd_runner.h"
#include "net/path_unescape.h"
#include "util/ascii.h"
#include "util/descriptor_limit.h"
#include "util/mutex.h"

namespace net {
namespace {

// Descriptors kept for everything but client connections: at least this
// many, and a quarter of the limit (router connections of scrapes in
// progress, the HTTP client's idle ones, files, the event descriptors).
constexpr std::size_t kMinReservedDescriptors = 64;
// However high the descriptor limit, no more connections than this: far
// above what scrapers need, while what the connections can make the server
// hold stays bounded (each up to a nearly full request head).
constexpr std::size_t kMaxConnections = 8192;
// Daemons the connections in epoll (those beyond the threaded ones) are
// spread over, one per core up to this, so that their answers go out in
// parallel: each daemon is run by one thread at a time.
constexpr unsigned kMaxDaemons = 4;
// Connections closed to make room for new ones that may not have ended
// yet: held beyond the limit meanwhile (out of the reserved descriptors).
constexpr std::size_t kRoomBeingMade = 32;
// Room for one request head (request line and headers) per connection.
constexpr std::size_t kRequestHeadRoom = 32 * 1024;
// A serving thread without work for this long ends (all but one).
constexpr std::chrono::seconds kThreadLinger{30};
// Dead peers are found by TCP keep-alive probes after this much silence
// (then every interval, nine times), so their connections do not hold a
// place for ever; a live peer is never cut off.
constexpr int kKeepAliveIdleSeconds = 15;
constexpr int kKeepAliveIntervalSeconds = 15;

// Collects the handler's answer, which then leaves as one buffer.
class BufferedResponse final : public ResponseWriter {
 public:
  HeaderMap& Header() override { return header_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  util::Expected<std::size_t> Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    Unshare();
    body_.append(data);
    return data.size();
  }
  util::Expected<std::size_t> WriteOwned(std::string data) override {
    if (status_ == 0) status_ = 200;
    Unshare();
    const std::size_t n = data.size();
    if (body_.empty()) {
      body_ = std::move(data);
    } else {
      body_.append(data);
    }
    return n;
  }
  util::Expected<std::size_t> WriteShared(std::shared_ptr<const std::string> data) override {
    if (!body_.empty() || shared_ != nullptr) return Write(*data);
    if (status_ == 0) status_ = 200;
    shared_ = std::move(data);
    return shared_->size();
  }

  int status() const { return status_ == 0 ? 200 : status_; }

  // The answer for MHD, owning the body; null when out of memory.
  MHD_Response* Release() {
    if (shared_ == nullptr) shared_ = std::make_shared<const std::string>(std::move(body_));
    auto body = std::make_unique<std::shared_ptr<const std::string>>(std::move(shared_));
    // MHD only reads the buffer.
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
        (*body)->size(), const_cast<char*>((*body)->data()), &DeleteBody, body.get());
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
  static void DeleteBody(void* body) {
    std::unique_ptr<std::shared_ptr<const std::string>> owned(static_cast<std::shared_ptr<const std::string>*>(body));
  }

  // A shared body written to goes on as a copy of its own.
  void Unshare() {
    if (shared_ == nullptr) return;
    body_ = *shared_;
    shared_.reset();
  }

  HeaderMap header_;
  int status_ = 0;
  std::string body_;
  std::shared_ptr<const std::string> shared_;  // the body, when written shared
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

void Unauthorized(ResponseWriter& response, const std::string& challenge) {
  response.Header().Set("WWW-Authenticate", challenge);
  PlainText(response, 401, "Unauthorized\n");
}

// One request, from its complete head to its answer. MHD keeps it as the
// request's state and it is freed when MHD is done with the request.
struct Exchange {
  ServerRequest request;
  BufferedResponse response;
  std::size_t body_bytes = 0;
  int fd = -1;  // the connection's socket, to see whether its client is still there
  // Set and read while MHD runs (one thread at a time per daemon), or by
  // the serving thread before it hands the connection back to be resumed.
  bool dispatched = false;  // handed over to be served
  bool answered = false;    // the response is written
  ConnectionWatch::Clock::time_point answered_at{};
  bool admitted = false;    // counted in the server's in_flight until completed
};

// Answers a request that cannot be served with a short text; MHD closes
// the connection after it when the request's body was not read.
MHD_Result AnswerPlain(MHD_Connection* connection, unsigned status, std::string_view text) {
  BufferedResponse response;
  PlainText(response, static_cast<int>(status), text);
  MHD_Response* answer = response.Release();
  if (answer == nullptr) return MHD_NO;
  (void)MHD_add_response_header(answer, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result queued = MHD_queue_response(connection, status, answer);
  MHD_destroy_response(answer);
  return queued;
}

constexpr std::string_view kBodyTooLarge = "413 request body too large\n";
constexpr std::string_view kAmbiguousFraming = "400 Bad Request: the request's length is ambiguous\n";

// A declared body above the bound (or a length that is not a number).
bool DeclaresTooLargeBody(MHD_Connection* connection) {
  const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(length, &end, 10);
  return errno != 0 || end == length || n > kMaxRequestBody;
}

// A head whose body length two readers could take differently (RFC 9112
// 5.1, 6.1, 6.3): a Transfer-Encoding other than chunked alone, one with a
// Content-Length, Content-Lengths that differ, or a blank in a header's
// name (before its colon; libmicrohttpd keeps it in the name). Behind a proxy that reads
// it the other way, the rest would be taken for a request of its own.
struct Framing {
  bool blank_in_name = false;  // "Transfer-Encoding : chunked", which some read as the header
  int transfer_encodings = 0;
  bool chunked = false;
  const char* length = nullptr;
  bool lengths_differ = false;
};

MHD_Result NoteFraming(void* cls, MHD_ValueKind, const char* name, const char* value) {
  auto* f = static_cast<Framing*>(cls);
  const std::string_view v = value != nullptr ? value : "";
  if (std::string_view(name).find_first_of(" \t") != std::string_view::npos) f->blank_in_name = true;
  if (util::EqualFoldAscii(name, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
    ++f->transfer_encodings;
    f->chunked = util::EqualFoldAscii(v, "chunked");
  } else if (util::EqualFoldAscii(name, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
    if (f->length != nullptr && v != f->length) f->lengths_differ = true;
    if (f->length == nullptr) f->length = value != nullptr ? value : "";
  }
  return MHD_YES;
}

bool AmbiguousFraming(MHD_Connection* connection) {
  Framing f;
  (void)MHD_get_connection_values(connection, MHD_HEADER_KIND, &NoteFraming, &f);
  if (f.lengths_differ || f.blank_in_name) return true;
  if (f.transfer_encodings == 0) return false;
  return f.transfer_encodings > 1 || !f.chunked || f.length != nullptr;
}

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

// Answers go out as soon as they are written; a peer that vanished is
// noticed.
void SetSocketOptions(int fd) {
  const int on = 1, idle = kKeepAliveIdleSeconds, interval = kKeepAliveIntervalSeconds;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

// Whether the peer of a connection whose request is complete has not
// closed it (a client that gave up): nobody would read the answer.
bool ClientWaiting(int fd) {
  if (fd < 0) return true;
  pollfd p{.fd = fd, .events = POLLRDHUP, .revents = 0};
  return ::poll(&p, 1, 0) == 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

unsigned DaemonCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, kMaxDaemons);
}

}  // namespace

std::size_t ConnectionLimitFor(std::size_t descriptor_limit) {
  const std::size_t reserved = std::max(kMinReservedDescriptors, descriptor_limit / 4);
  if (descriptor_limit <= reserved) return 1;
  return std::min(kMaxConnections, descriptor_limit - reserved);
}

struct HttpServer::Impl {
  std::vector<Route> routes;
  NotFound not_found;
  std::unique_ptr<TlsServerSetup> tls;      // null: plain HTTP
  // Null: no authentication. Read once per request: a request is checked
  // against the users of one setting (SetBasicAuth).
  std::atomic<std::shared_ptr<const BasicAuth>> auth;
  std::size_t connection_limit = 0;
  ListenSocket listener;
  MHD_Daemon* threaded = nullptr;  // a thread per connection, for the first ones
  std::size_t threaded_limit = 0;
  std::atomic<std::size_t> threaded_connections{0};
  std::vector<MHD_Daemon*> daemons;  // connections in epoll, run by the runner
  std::unique_ptr<ConnectionWatch> watch;  // closes connections that wait too long; outlives the daemons
  std::unique_ptr<MhdRunner> runner;  // accepts, runs daemons; ends before them
  std::atomic<bool> stopping{false};  // new requests are not served
  // Complete requests from their admission until MHD is done with them
  // (the answer sent, or the connection gone).
  std::atomic<std::size_t> in_flight{0};
  util::Mutex mu;
  util::CondVar stopped;  // stopping was set
  util::CondVar drained;  // in_flight reached 0
  bool started GUARDED_BY(mu) = false;
  std::string start_log GUARDED_BY(mu);

  void Serve(const ServerRequest& request, ResponseWriter& response, int fd) {
    if (std::shared_ptr<const BasicAuth> users = auth.load(std::memory_order_acquire);
        users && !users->Allows(request.header.Get("Authorization"), [fd] { return ClientWaiting(fd); })) {
      return Unauthorized(response, users->Challenge());
    }
    for (const Route& r : routes) {
      if (r.path == request.path) return r.handler->Serve(request, response);
    }
    not_found.Serve(request, response);
  }

  // A new connection, before anything is read from it, and its end.
  static void OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                           MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      self->watch->Closed(static_cast<ConnectionWatch::Connection*>(*socket_context));
      *socket_context = nullptr;
      self->runner->Closed();
      return;
    }
    if (code != MHD_CONNECTION_NOTIFY_STARTED) return;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    std::shared_ptr<const void> tls = self->tls ? self->tls->PrepareConnection(connection) : nullptr;
    *socket_context = self->watch->Opened(info != nullptr ? info->connect_fd : -1, std::move(tls));
  }
  static void OnThreadedConnection(void* cls, MHD_Connection* connection, void** context,
                                   MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) self->threaded_connections.fetch_sub(1, std::memory_order_relaxed);
    OnConnection(cls, connection, context, code);
  }

  // The first accepted connections go to the threaded daemon; false leaves
  // the connection to the runner's daemons. Called by one accepting thread
  // at a time. The place is taken here, not when MHD reports the
  // connection started: the threaded daemon takes an added connection in
  // on its own thread, later, and a burst of accepts would overshoot.
  bool TakeThreaded(int fd, const sockaddr* peer, socklen_t size) {
    SetSocketOptions(fd);
    // A place is taken before it is checked, so that accepting threads
    // meeting here cannot together go past the limit; given back when MHD
    // reports the connection closed.
    if (threaded_connections.fetch_add(1, std::memory_order_relaxed) >= threaded_limit) {
      threaded_connections.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    // MHD closes the socket when it fails; refused before it started, the
    // connection is never reported closed.
    if (MHD_add_connection(threaded, fd, peer, size) != MHD_YES) {
      threaded_connections.fetch_sub(1, std::memory_order_relaxed);
      runner->Closed();
    }
    return true;
  }

  static void OnCompleted(void* cls, MHD_Connection* connection, void** request_state, MHD_RequestTerminationCode) {
    std::unique_ptr<Exchange> done(static_cast<Exchange*>(*request_state));
    *request_state = nullptr;
    auto* self = static_cast<Impl*>(cls);
    if (ConnectionWatch::Connection* c = WatchedConnection(connection)) {
      self->watch->Waiting(c, done != nullptr && done->answered ? done->answered_at : ConnectionWatch::Clock::now());
    }
    if (done == nullptr || !done->admitted) return;
    if (self->in_flight.fetch_sub(1) == 1) {
      { util::MutexLock lock(self->mu); }  // a Drain between its check and its wait sees the change
      self->drained.NotifyAll();
    }
  }

  static ConnectionWatch::Connection* WatchedConnection(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<ConnectionWatch::Connection*>(info->socket_context) : nullptr;
  }

  // A complete request is counted before stopping is read, and Drain sets
  // stopping before it reads the count (both sequentially consistent): a
  // request is either refused or waited for.
  bool Admit(Exchange& exchange) {
    exchange.admitted = true;
    in_flight.fetch_add(1);
    return !stopping.load();
  }

  // What both kinds of daemon do while MHD runs: called once the head is
  // in, then for each piece of the body (read and dropped), then once the
  // request is complete. Null, with *result to return, until then; then
  // the request's exchange.
  Exchange* Receive(MHD_Connection* connection, std::size_t* upload_size, void** request_state, MHD_Result* result) {
    auto* exchange = static_cast<Exchange*>(*request_state);
    *result = MHD_YES;
    if (exchange == nullptr) {
      if (AmbiguousFraming(connection)) {
        *result = AnswerPlain(connection, 400, kAmbiguousFraming);
      } else if (DeclaresTooLargeBody(connection)) {
        *result = AnswerPlain(connection, 413, kBodyTooLarge);
      } else {
        *request_state = new Exchange;  // freed by OnCompleted
      }
      return nullptr;
    }
    if (*upload_size != 0) {
      exchange->body_bytes += *upload_size;
      *upload_size = 0;
      // A body that goes on and on (chunked) ends the connection.
      if (exchange->body_bytes > kMaxRequestBody) *result = MHD_NO;
      return nullptr;
    }
    // Complete: no longer waiting, until its answer went out.
    if (ConnectionWatch::Connection* c = WatchedConnection(connection)) watch->InRequest(c);
    return exchange;
  }

  static void Fill(Exchange& exchange, MHD_Connection* connection, const char* url, const char* method) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) exchange.fd = info->connect_fd;
    ServerRequest& request = exchange.request;
    request.method = method;
    request.path = url;
    const int headers = MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr);
    if (headers > 0) request.header.Reserve(static_cast<std::size_t>(headers));
    (void)MHD_get_connection_values(connection, MHD_HEADER_KIND, &AddHeader, &request.header);
    (void)MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &AddQueryParam, &request.query);
  }

  // The threaded daemon serves a complete request on the connection's
  // thread, at once.
  static MHD_Result AccessThreaded(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                   const char*, const char*, std::size_t* upload_size, void** request_state) {
    auto* self = static_cast<Impl*>(cls);
    MHD_Result result;
    Exchange* exchange = self->Receive(connection, upload_size, request_state, &result);
    if (exchange == nullptr) return result;
    if (!self->Admit(*exchange)) return MHD_NO;
    Fill(*exchange, connection, url, method);
    self->Serve(*exchange);
    return Answer(connection, exchange->response);
  }

  // The runner's daemons suspend the connection of a complete request and
  // hand the request to the runner; once it was served and the connection
  // resumed, this is called once more, to send the answer.
  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                           const char*, std::size_t* upload_size, void** request_state) {
    auto* self = static_cast<Impl*>(cls);
    MHD_Result result;
    Exchange* exchange = self->Receive(connection, upload_size, request_state, &result);
    if (exchange == nullptr) return result;
    if (exchange->answered) return Answer(connection, exchange->response);
    if (exchange->dispatched) return MHD_YES;
    if (!self->Admit(*exchange)) return MHD_NO;
    Fill(*exchange, connection, url, method);
    exchange->dispatched = true;
    MHD_suspend_connection(connection);
    self->runner->Found({connection, exchange, 0});
    return MHD_YES;
  }

  // Outside MHD: on the connection's thread, or on a runner thread.
  void Serve(Exchange& exchange) {
    Serve(exchange.request, exchange.response, exchange.fd);
    exchange.answered = true;
    exchange.answered_at = ConnectionWatch::Clock::now();
  }

  static MHD_Result Answer(MHD_Connection* connection, BufferedResponse& response) {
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
    util::MutexLock lock(self->mu);
    if (self->started) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string_view line = text;
    while (line.ends_with('\n')) line.remove_suffix(1);
    self->start_log = std::string(line);
  }

  // Both kinds take connections from the runner's accepting (no listening
  // socket of their own) and have no idle or request time limit.
  MHD_Daemon* StartDaemon(bool thread_per_connection) {
    unsigned flags = MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ERROR_LOG;
    if (thread_per_connection) {
      // Polled with poll(), so descriptor numbers are not limited to
      // select()'s range; the inter-thread channel lets an ended
      // connection's thread be joined and its socket closed at once.
      flags |= MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC;
    } else {
      // Run with epoll by the runner's threads (mhd_runner.h), which
      // suspend a connection while its request is served.
      flags |= MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    }
    auto* notify = thread_per_connection ? &OnThreadedConnection : &OnConnection;
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&KeepLog), this},
        {MHD_OPTION_CONNECTION_TIMEOUT, 0, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(connection_limit + kRoomBeingMade), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kRequestHeadRoom), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(notify), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&OnCompleted), this},
        {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&Unescape), nullptr},
    };
    if (tls) {
      flags |= MHD_USE_TLS;
      tls->AppendDaemonOptions(options);
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    return MHD_start_daemon(flags, 0, nullptr, nullptr, thread_per_connection ? &AccessThreaded : &Access, this,
                            MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  {
    util::MutexLock lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stopped.NotifyAll();
  // MHD may not stop while a connection is suspended, nor while it runs:
  // requests being served finish first, then the runner's threads end.
  if (impl_->runner) impl_->runner->Stop();
  if (impl_->threaded != nullptr) MHD_stop_daemon(impl_->threaded);
  for (MHD_Daemon* d : impl_->daemons) MHD_stop_daemon(d);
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
  if (options.tls) {
    auto credential = TlsCredential::Create(*options.tls);
    if (!credential) return util::Fail(prefix + credential.error().message);
    impl->tls = std::make_unique<TlsServerSetup>(std::move(*options.tls), std::move(*credential));
  }
  impl->auth.store(std::move(options.basic_auth));
  impl->connection_limit = options.max_connections != 0 ? options.max_connections
                                                         : ConnectionLimitFor(util::DescriptorLimit());
  impl->connection_limit = std::min<std::size_t>(impl->connection_limit, std::numeric_limits<unsigned>::max());
  impl->threaded_limit = options.threaded_connections;
  impl->watch = std::make_unique<ConnectionWatch>(
      ConnectionWatch::Options{.head_timeout = options.head_timeout, .keep_alive_timeout = options.keep_alive_timeout});
  auto listener = ListenSocket::Open(*listen);
  if (!listener) return util::Fail(prefix + listener.error().message);
  impl->listener = std::move(*listener);

  Impl* self = impl.get();
  MhdRunner::Options runner;
  runner.max_threads = kMaxServingThreads + 1;  // and one waiting for events
  runner.linger = kThreadLinger;
  runner.connection_limit = impl->connection_limit;
  runner.room_being_made = kRoomBeingMade;
  impl->runner = std::make_unique<MhdRunner>(
      runner, [self](const MhdRunner::Request& r) { self->Serve(*static_cast<Exchange*>(r.state)); },
      [self](int fd, const sockaddr* peer, socklen_t size) { return self->TakeThreaded(fd, peer, size); },
      [self] { return self->watch->MakeRoom(); });
  auto server = std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
  self->threaded = self->StartDaemon(true);
  for (unsigned i = 0; self->threaded != nullptr && i < DaemonCount(); ++i) {
    MHD_Daemon* d = self->StartDaemon(false);
    if (d == nullptr) break;
    self->daemons.push_back(d);
    self->runner->AddDaemon(d);
  }
  std::string log;
  {
    util::MutexLock lock(self->mu);
    self->started = true;
    log = std::move(self->start_log);
  }
  if (self->threaded == nullptr || self->daemons.size() != DaemonCount()) {
    return util::Fail(prefix + (log.empty() ? "cannot start server" : log));
  }
  if (auto st = self->runner->Start(self->listener.fd()); !st) return util::Fail(prefix + st.error().message);
  return server;
}

int HttpServer::port() const { return impl_->listener.port(); }

std::size_t HttpServer::connection_limit() const { return impl_->connection_limit; }

HttpServer::Held HttpServer::held() const {
  return Held{.connections = impl_->runner->connections(), .waiting = impl_->watch->waiting()};
}

void HttpServer::SetBasicAuth(std::shared_ptr<const BasicAuth> basic_auth) {
  impl_->auth.store(std::move(basic_auth), std::memory_order_release);
}

void HttpServer::SetTlsCredential(std::shared_ptr<const TlsCredential> credential) {
  if (impl_->tls) impl_->tls->SetCredential(std::move(credential));
}

bool HttpServer::Drain(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  util::MutexLock lock(impl_->mu);
  impl_->stopping.store(true);
  impl_->stopped.NotifyAll();
  while (impl_->in_flight.load() != 0) {
    if (!impl_->drained.WaitUntil(lock, deadline)) return impl_->in_flight.load() == 0;
  }
  return true;
}

// MHD has no way to report a failure once the daemon runs (it logs failed
// accepts and goes on), so this waits until the server is destroyed.
util::Error HttpServer::Wait() {
  util::MutexLock lock(impl_->mu);
  while (!impl_->stopping.load()) impl_->stopped.Wait(lock);
  return util::Error{"http: Server closed"};
}

util::Error ListenAndServe(std::string_view address, std::vector<Route> routes, HttpServerOptions options) {
  auto server = HttpServer::Start(address, std::move(routes), std::move(options));
  if (!server) return server.error();
  return (*server)->Wait();
}

}  // namespace net
