/*
 * Runs the simulated router inside a civetweb server. A worker thread takes a request through
 * Impl::Handle, which logs it, picks its fault, waits out any delay or hang, and then gets the
 * answer from a custom answer or from Dispatch before a body fault is applied and the answer
 * written. The test's calls and the workers meet in Impl: its mutex covers faults, custom answers,
 * overrides and the log, while the clock and the logins have locks of their own. Start and Stop
 * bracket the server's life and may be repeated.
 */
#include "router-sim/router_sim.h"

#include <civetweb.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <thread>

#include "router-sim/digest.h"
#include "router-sim/faults.h"
#include "router-sim/http_io.h"
#include "router-sim/lua_login.h"
#include "router-sim/lua_pages.h"
#include "router-sim/model.h"
#include "router-sim/tr64_control.h"
#include "router-sim/tr64_documents.h"
#include "util/mutex.h"

namespace router_sim {
namespace {

// Long demo runs must not grow without bound: the oldest requests go.
constexpr std::size_t kMaxLoggedRequests = 20000;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The casts matter: tolower is undefined for a negative char, which bytes above 127 can be. The
  // sizes are compared first because equal reads b as far as a goes.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The first header of that name wins. A missing header and an empty one look the same, and the
// view is valid as long as the request is.
std::string_view LoggedRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoringCase(n, name)) return v;
  }
  return {};
}

struct RouterSim::Impl {
  // The members are initialized in the order they are declared, opts first; the others read opts
  // because o has been moved from by then.
  explicit Impl(Options o)
      : opts(std::move(o)),
        model(opts.uptime_at_start),
        digest(opts.realm, opts.username, opts.password, opts.nonce_lifetime, opts.nonce_uses, opts.strict_nonce_count),
        sessions(opts) {
    for (const ServiceDef* s : AllServices()) {
      control.emplace(s->control, s);
      scpd.emplace(s->scpd, s);
    }
    for (const Options::Account& a : opts.more_routers) {
      // The further routers differ from the first in their account; the other settings they use
      // are copied.
      Options own = opts;
      own.username = a.username;
      own.password = a.password;
      // Held by pointer because the atomic inside cannot be moved. An address listed twice keeps
      // its first account.
      more.emplace(a.address, std::make_unique<Guards>(own));
    }
  }

  // The account checks of one of Options::more_routers.
  struct Guards {
    explicit Guards(const Options& o)
        : username(o.username),
          digest(o.realm, o.username, o.password, o.nonce_lifetime, o.nonce_uses),
          sessions(o) {}
    std::string username;
    DigestGuard digest;
    LuaSessions sessions;
    std::atomic<int> answering{0};  // requests under way
  };

  // The router the request reached, by the address its Host header names;
  // null for the first router.
  Guards* RouterOf(const LoggedRequest& req) {
    if (more.empty()) return nullptr;
    std::string_view host = req.Header("Host");
    host = host.substr(0, host.rfind(':'));
    auto it = more.find(host);
    return it == more.end() ? nullptr : it->second.get();
  }

  const Options opts;
  Model model;
  DigestGuard digest;
  LuaSessions sessions;
  // Filled in the constructor and not changed afterwards, as are control and scpd, so workers look
  // things up in them without the lock.
  std::map<std::string, std::unique_ptr<Guards>, std::less<>> more;
  std::vector<int> ports;  // of every router, the first's first
  std::map<std::string, const ServiceDef*, std::less<>> control;
  std::map<std::string, const ServiceDef*, std::less<>> scpd;

  mg_context* ctx = nullptr;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> connections{0};
  std::atomic<int> answering{0};       // the first router's requests under way
  std::atomic<int> most_answering{0};  // the most of any one router's at a time

  mutable util::Mutex mu;
  util::CondVar cv;  // wakes hung and delayed answers
  std::uint64_t fault_epoch GUARDED_BY(mu) = 0;  // changes whenever the faults change
  std::map<std::string, Fault, std::less<>> faults GUARDED_BY(mu);
  std::map<std::string, CustomAnswer, std::less<>> custom GUARDED_BY(mu);
  OutputOverrides overrides GUARDED_BY(mu);
  std::deque<LoggedRequest> log GUARDED_BY(mu);
  std::uint64_t unauthorized GUARDED_BY(mu) = 0;  // 401 answers

  // The fault for path, counted down when it is limited, and the epoch of
  // the faults it was taken from.
  Fault TakeFault(std::string_view path, std::uint64_t* epoch) {
    // The epoch is read under the same lock as the fault, so a change that comes before the
    // request starts to hang is still noticed by Wait.
    util::MutexLock lock(mu);
    *epoch = fault_epoch;
    auto it = faults.find(path);
    // A fault set for the path itself goes before the one for all paths.
    if (it == faults.end()) it = faults.find("*");
    if (it == faults.end()) return {};
    Fault f = it->second;
    // With times at 2, the first request leaves 1 and the second removes the fault. A value of 0
    // is not counted down and stays until cleared. Running out does not change the epoch, so it
    // releases no hanging request.
    if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
    return f;
  }

  // Sleeps for d, or until stop (for hangs: until the faults differ from
  // those of epoch).
  void Wait(std::chrono::milliseconds d, bool until_faults_change, std::uint64_t epoch) {
    util::MutexLock lock(mu);
    const auto deadline = std::chrono::steady_clock::now() + d;
    // Both kinds of wait share one condition variable, so a delayed answer is also woken when
    // faults change; it finds its condition unmet and sleeps on to its deadline.
    while (!stopping.load() && !(until_faults_change && fault_epoch != epoch)) {
      if (until_faults_change) {
        // A hang has no deadline; d is not used for it.
        cv.Wait(lock);
      } else if (!cv.WaitUntil(lock, deadline)) {
        break;
      }
    }
  }

  Answer Dispatch(const LoggedRequest& req) {
    std::string_view path = req.path;
    if (path == kIgdDescPath) return XmlAnswer(IgdDescription());
    if (path == kTr64DescPath) return XmlAnswer(Tr64Description());
    if (auto it = scpd.find(path); it != scpd.end()) return XmlAnswer(Scpd(*it->second));
    if (auto it = control.find(path); it != control.end()) return Control(*it->second, req);
    if (path == kLoginPath || path == kDataPath || path == kMonitorPath) return Web(req);
    return HtmlError(404);
  }

  // The web interface takes its parameters from the query and from a form
  // body alike.
  Answer Web(const LoggedRequest& req) {
    if (req.method != "GET" && req.method != "POST") return HtmlError(405);
    std::string params = req.query;
    // Query "sid=1" and body "page=x" are read as "sid=1&page=x".
    if (!req.body.empty()) params += (params.empty() ? "" : "&") + req.body;
    Guards* other = RouterOf(req);
    LuaSessions& own = other != nullptr ? other->sessions : sessions;
    // Comes before the session check, since this is where a client gets its session.
    if (req.path == kLoginPath) return XmlAnswer(own.Login(params, model.Now()));
    std::string sid = FormValue(params, "sid");
    // Also restarts the session's idle time, even if the page turns out not to exist.
    if (!own.Use(sid, model.Now())) return HtmlError(403);
    std::optional<Answer> page = LuaPage(req.path, params, sid, model.Take());
    return page ? std::move(*page) : HtmlError(404);
  }

  Answer Control(const ServiceDef& service, const LoggedRequest& req) {
    if (req.method != "POST") return HtmlError(405);
    Guards* other = RouterOf(req);
    // An account with an empty name switches authentication off for that router.
    if (opts.digest_auth && !(other != nullptr ? other->username : opts.username).empty()) {
      // The client's digest covers the request target with its query, so the check needs the same
      // string.
      std::string target = req.query.empty() ? req.path : req.path + "?" + req.query;
      DigestGuard& guard = other != nullptr ? other->digest : digest;
      // An empty result lets the request through; anything else is the value of the
      // WWW-Authenticate header to send.
      std::string challenge = guard.Check(req.method, target, req.Header("Authorization"), model.Now());
      if (!challenge.empty()) {
        Answer a = HtmlError(401);
        a.headers.emplace_back("WWW-Authenticate", challenge);
        return a;
      }
    }
    // Copied out, so the lock is not held while the answer is built.
    OutputOverrides forced;
    {
      util::MutexLock lock(mu);
      forced = overrides;
    }
    return HandleControl(service, req.Header("SOAPAction"), req.body, model.Take(), forced);
  }

  // The result goes to civetweb, where any value but 0 means the request was dealt with. 1 is
  // returned where the connection was reset or the simulator is stopping, otherwise the status
  // sent.
  int Handle(mg_connection* conn) {
    LoggedRequest req = ReadRequest(conn);
    Guards* router = RouterOf(req);
    // Counts down in its destructor, because the function returns in many places; a missed one
    // would leave the router's count too high for good.
    const struct Answering {
      std::atomic<int>& n;
      ~Answering() { --n; }
    } answering_now{router != nullptr ? router->answering : answering};
    // Raises the maximum without a lock. A failed exchange loads the current value into most: if
    // this thread has 3 and another has just stored 4, the test 3 > 4 ends the loop.
    for (int now = ++answering_now.n, most = most_answering.load();
         now > most && !most_answering.compare_exchange_weak(most, now);) {
    }
    {
      util::MutexLock lock(mu);
      // Logged before the fault acts, so requests that hang or are reset show up too.
      log.push_back(req);
      if (log.size() > kMaxLoggedRequests) log.pop_front();
    }
    std::uint64_t epoch = 0;
    Fault fault = TakeFault(req.path, &epoch);
    auto latency = opts.latency + fault.latency;
    // A change of faults does not cut the delay short; stopping does.
    if (latency.count() > 0) Wait(latency, false, epoch);
    switch (fault.kind) {
      case FaultKind::kHang:
        // Released by a change of faults, the request is answered as if
        // it had just come in.
        Wait({}, true, epoch);
        // When stopping, nothing is written. Otherwise the request goes on with the old fault,
        // whose kind has no further effect; the new faults apply from the next request on.
        if (stopping) return 1;
        break;
      case FaultKind::kReset:
        ResetConnection(conn, port);
        return 1;
      // Goes out without a WWW-Authenticate header, yet counts among the 401 answers.
      case FaultKind::kUnauthorizedNoChallenge:
        CountAnswer(401);
        WriteAnswer(conn, HtmlError(401));
        return 401;
      case FaultKind::kRedirect: {
        Answer a = HtmlError(fault.status);
        a.headers.emplace_back("Location", fault.location);
        WriteAnswer(conn, a);
        return fault.status;
      }
      default:
        break;
    }
    Answer answer;
    std::optional<CustomAnswer> fixed;
    {
      util::MutexLock lock(mu);
      // Looked up after any hang, so an answer set in the meantime is used. It takes the place of
      // Dispatch altogether: no method, account or session is checked.
      if (auto it = custom.find(req.path); it != custom.end()) fixed = it->second;
    }
    if (fixed) {
      answer.status = fixed->status;
      answer.reason = fixed->reason;
      answer.content_type = fixed->content_type;
      answer.headers = fixed->headers;
      answer.body = fixed->body;
      if (fixed->content_type.find("json") != std::string::npos) answer.kind = BodyKind::kJson;
    } else {
      answer = Dispatch(req);
    }
    // These two faults write to the connection themselves, so they branch off before the ordinary
    // writing and are not counted.
    if (fault.kind == FaultKind::kEndlessBody) {
      WriteEndless(conn, answer, stopping);
      return 200;
    }
    if (fault.kind == FaultKind::kResetMidBody) {
      WriteHalfThenReset(conn, answer, port);
      return 1;
    }
    ApplyBodyFault(fault, opts.large_body_bytes, answer);
    // Counted after the body fault, so that the number reflects the status really sent.
    CountAnswer(answer.status);
    WriteAnswer(conn, answer);
    return answer.status;
  }

  void CountAnswer(int status) {
    if (status != 401) return;
    util::MutexLock lock(mu);
    ++unauthorized;
  }

  // Callers hold mu, so a waiting request either sees the new epoch before it sleeps or is already
  // asleep and gets the wake-up.
  void FaultsChanged() REQUIRES(mu) {
    ++fault_epoch;
    cv.NotifyAll();
  }
};

namespace {

// The user data is the Impl pointer Start gave to mg_start.
RouterSim::Impl* ImplOf(const mg_connection* conn) {
  return static_cast<RouterSim::Impl*>(mg_get_user_data(mg_get_context(conn)));
}

int HandleRequest(mg_connection* conn, void* data) {
  return static_cast<RouterSim::Impl*>(data)->Handle(conn);
}

// Called per connection, not per request: several requests on a kept-alive connection count once.
int CountConnection(const mg_connection* conn, void**) {
  ImplOf(conn)->connections.fetch_add(1);
  return 0;
}

// A result other than 0 tells civetweb the message is dealt with, so it writes no log of its own.
int Quiet(const mg_connection*, const char*) { return 1; }

}  // namespace

RouterSim::RouterSim(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The worker threads use Impl, so they must be gone before impl_ is destroyed.
RouterSim::~RouterSim() { Stop(); }

util::Status RouterSim::Start() {
  static std::once_flag init;
  // The library is set up once per process, however many simulators are started.
  std::call_once(init, [] { mg_init_library(0); });
  if (impl_->ctx) return util::Fail("router simulator already started");
  // Started again after a stop: the same port.
  std::string ports = impl_->opts.address + ":" + std::to_string(impl_->port != 0 ? impl_->port : impl_->opts.port);
  // Port 0 lets the system choose. Unlike the first router, these may get another port after a
  // restart.
  for (const Options::Account& a : impl_->opts.more_routers) ports += "," + a.address + ":0";
  // At least two, so that one hanging request does not occupy the sole worker.
  std::string threads = std::to_string(std::max(2, impl_->opts.threads));
  // Points into the strings above, which have to live until mg_start returns.
  const char* options[] = {"listening_ports", ports.c_str(), "num_threads", threads.c_str(),
                           "enable_keep_alive", "yes", "keep_alive_timeout_ms", "5000", "tcp_nodelay", "1",
                           nullptr};
  mg_callbacks callbacks{};
  callbacks.init_connection = CountConnection;
  callbacks.log_message = Quiet;
  // Must come before mg_start: after an earlier Stop it is still true, and waits would end at
  // once.
  impl_->stopping = false;
  impl_->ctx = mg_start(&callbacks, impl_.get(), options);
  if (!impl_->ctx) return util::Fail("router simulator cannot listen on " + ports);
  // One handler takes all paths; Dispatch tells them apart.
  mg_set_request_handler(impl_->ctx, "/", HandleRequest, impl_.get());
  std::vector<mg_server_port> sp(1 + impl_->opts.more_routers.size());
  const int listening = mg_get_server_ports(impl_->ctx, static_cast<int>(sp.size()), sp.data());
  if (listening < static_cast<int>(sp.size())) {
    // Takes the server down again, so that ctx is null and another Start is possible.
    Stop();
    return util::Fail("router simulator has no listening port");
  }
  // Kept through Stop, so a restart listens on the same port and BaseURL stays the same.
  impl_->port = sp[0].port;
  impl_->ports.clear();
  for (const mg_server_port& p : sp) impl_->ports.push_back(p.port);
  return {};
}

void RouterSim::Stop() {
  if (!impl_->ctx) return;
  {
    // Set under the lock: a request that has checked the flag but does not sleep yet would
    // otherwise miss the wake-up and hold up mg_stop.
    util::MutexLock lock(impl_->mu);
    impl_->stopping = true;
    impl_->cv.NotifyAll();
  }
  // civetweb's loops look at their stop flag only between polls of a few
  // seconds; waking them keeps every test's teardown short.
  ShutdownConnections(impl_->port);
  std::atomic<bool> stopped{false};
  // The thread gets references to the address and to stopped, so both must outlive the join below.
  std::thread knocker(KnockUntil, std::cref(impl_->opts.address), impl_->port, std::cref(stopped));
  // Blocks until civetweb's threads have ended, so the knocking has to run beside it.
  mg_stop(impl_->ctx);
  stopped = true;
  knocker.join();
  impl_->ctx = nullptr;
}

// The server goes on listening. What a client notices is lost logins, an uptime from 0 and cut
// connections; faults, custom answers and the log stay.
void RouterSim::Reboot() {
  impl_->digest.ExpireAll();
  impl_->sessions.Reset();
  impl_->model.Reboot();
  if (impl_->ctx) ShutdownConnections(impl_->port);
}

int RouterSim::Port() const { return impl_->port; }
std::string RouterSim::BaseURL() const { return "http://" + impl_->opts.address + ":" + std::to_string(impl_->port); }
std::string RouterSim::LuaURL() const { return BaseURL(); }

std::vector<std::string> RouterSim::BaseURLs() const {
  std::vector<std::string> urls{BaseURL()};
  // Before the first Start ports is empty, and the list holds the first URL alone.
  for (std::size_t i = 0; i < impl_->opts.more_routers.size() && i + 1 < impl_->ports.size(); ++i) {
    urls.push_back("http://" + impl_->opts.more_routers[i].address + ":" + std::to_string(impl_->ports[i + 1]));
  }
  return urls;
}

std::string RouterSim::ControlPath(std::string_view service_type) const {
  for (const ServiceDef* s : AllServices()) {
    if (s->type == service_type) return s->control;
  }
  return {};
}

// Replaces a fault already set for the path. It releases the hanging requests of all paths, not
// just this one.
void RouterSim::SetFault(std::string_view path, Fault fault) {
  util::MutexLock lock(impl_->mu);
  impl_->faults[std::string(path)] = fault;
  impl_->FaultsChanged();
}

void RouterSim::ClearFaults() {
  util::MutexLock lock(impl_->mu);
  impl_->faults.clear();
  impl_->FaultsChanged();
}

void RouterSim::SetCustomAnswer(std::string_view path, CustomAnswer answer) {
  util::MutexLock lock(impl_->mu);
  impl_->custom[std::string(path)] = std::move(answer);
}

void RouterSim::ClearCustomAnswers() {
  util::MutexLock lock(impl_->mu);
  impl_->custom.clear();
}

void RouterSim::OverrideOutput(std::string_view service_type, std::string_view action,
                               std::string_view argument, std::string value) {
  util::MutexLock lock(impl_->mu);
  impl_->overrides[OverrideKey(service_type, action, argument)] = std::move(value);
}

void RouterSim::ClearOverrides() {
  util::MutexLock lock(impl_->mu);
  impl_->overrides.clear();
}

Clock::time_point RouterSim::Now() const { return impl_->model.Now(); }
void RouterSim::FreezeClock(Clock::time_point at) { impl_->model.Freeze(at); }
void RouterSim::AdvanceClock(std::chrono::seconds by) { impl_->model.Advance(by); }
void RouterSim::RunClock() { impl_->model.Run(); }

void RouterSim::SetHosts(std::vector<Host> hosts) { impl_->model.SetHosts(std::move(hosts)); }
std::vector<Host> RouterSim::Hosts() const { return impl_->model.Take().hosts; }

void RouterSim::ExpireNonces() { impl_->digest.ExpireAll(); }
void RouterSim::ExpireSessions() { impl_->sessions.ExpireAll(); }
// The password is copied for the digest and moved into the sessions, so the order matters.
void RouterSim::SetPassword(std::string password) {
  impl_->digest.SetPassword(password);
  impl_->sessions.SetPassword(std::move(password));
}
// Expired sessions are dropped along the way.
std::vector<std::string> RouterSim::ActiveSids() const { return impl_->sessions.Active(impl_->model.Now()); }

std::vector<LoggedRequest> RouterSim::Requests() const {
  util::MutexLock lock(impl_->mu);
  return {impl_->log.begin(), impl_->log.end()};
}

std::uint64_t RouterSim::UnauthorizedAnswered() const {
  util::MutexLock lock(impl_->mu);
  return impl_->unauthorized;
}

// Connections and the most requests at once go on from where they are.
void RouterSim::ClearRequests() {
  util::MutexLock lock(impl_->mu);
  impl_->log.clear();
  impl_->unauthorized = 0;
}

std::uint64_t RouterSim::ConnectionsAccepted() const { return impl_->connections.load(); }
int RouterSim::MostRequestsAtOnce() const { return impl_->most_answering.load(); }

}  // namespace router_sim
