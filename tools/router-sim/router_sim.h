// A simulated Zavrik router on a loopback port, for tests, benchmarks and the
// demo. It speaks both of the router's interfaces on one port:
//
//   TR-064   GET  /igddesc.xml, /tr64desc.xml, the SCPDs they name
//            POST the control URLs (SOAP 1.1, SOAPAction "type#Action"),
//                 behind HTTP digest authentication (MD5, qop "auth") when
//                 credentials are configured: the digest's uri must name
//                 the request, and a nonce count may not repeat for its
//                 nonce
//   Web      GET  /login_sid.lua  challenge/response login, SessionInfo XML
//            POST|GET /data.lua (page=...), /internet/inetstat_monitor.lua
//                 JSON pages that need a valid "sid" (403 otherwise)
//
// Values move with the simulator's clock (uptime and byte counters grow,
// hosts come and go); tests freeze the clock or fix the host list to make
// answers deterministic. Faults can be put on any endpoint, every request is
// recorded, and accepted TCP connections are counted. All methods are
// thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace router_sim {

using Clock = std::chrono::system_clock;

// Paths of the fixed endpoints (control and SCPD paths come from the
// descriptions; ControlPath() names them).
inline constexpr std::string_view kIgdDescPath = "/igddesc.xml";
inline constexpr std::string_view kTr64DescPath = "/tr64desc.xml";
inline constexpr std::string_view kLoginPath = "/login_sid.lua";
inline constexpr std::string_view kDataPath = "/data.lua";
inline constexpr std::string_view kMonitorPath = "/internet/inetstat_monitor.lua";

// The all-zero session id of a SessionInfo without a session.
inline constexpr std::string_view kNoSid = "0000000000000000";

enum class FaultKind {
  kNone,             // only the fault's latency, if any
  kHang,             // no answer until the fault is cleared or the simulator stops
  kReset,            // the connection is reset (TCP RST) before anything is sent
  kTruncated,        // status 200, the document cut in the middle (Content-Length of the cut body)
  kMalformed,        // status 200, the document with a syntax error in it
  kNotFoundHtml,     // 404 with an HTML page
  kServerErrorHtml,  // 500 with an HTML page
  kEmptyDocument,    // status 200, well-formed but empty: the root element alone, or "{}"
  kNonUtf8,          // XML declared and encoded as ISO-8859-1
  kEndlessBody,      // status 200, a chunked body that never ends (until the client leaves)
  kLargeBody,        // the document padded to Options::large_body_bytes, still well-formed
  kEmptyBody,        // status 200 with an empty body
  kUpnpError,        // control URLs: a SOAP fault with Fault::upnp_error
  kUnauthorizedNoChallenge,  // 401 without a WWW-Authenticate header
  kResetMidBody,     // the head and half the body, then the connection is reset
  kRedirect,         // Fault::status with "Location: Fault::location" (as given: absolute or relative)
};

struct Fault {
  FaultKind kind = FaultKind::kNone;
  std::chrono::milliseconds latency{0};  // added before the answer, with any kind
  int upnp_error = 501;                  // for kUpnpError
  int times = 0;                         // 0: every request until cleared; n: the next n requests
  int status = 302;                      // for kRedirect
  std::string location;                  // for kRedirect
};

// A fixed answer that replaces whatever the simulator would serve at a path
// (also at paths it does not know), e.g. a hand-written description.
struct CustomAnswer {
  int status = 200;
  std::string content_type = "text/xml; charset=\"utf-8\"";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string reason;  // of the status line; empty: the standard one
};

struct Host {
  std::string name;
  std::string ip;
  std::string mac;             // "AA:BB:CC:DD:EE:FF"
  int wlan = 0;                // 0: LAN cable; 1..3: associated to that WLANConfiguration
  bool active = true;
  std::uint64_t rate_bps = 0;  // current traffic, for the web interface's netDev page
};

struct LoggedRequest {
  std::string method;
  std::string path;   // as sent, URL-decoded, without the query
  std::string query;  // as sent, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point received;  // when its head was read

  // First value of a header, matched ignoring case; empty when absent.
  std::string_view Header(std::string_view name) const;
};

struct Options {
  std::string address = "127.0.0.1";  // a loopback address (127.0.0.0/8) to listen on
  int port = 0;  // 0: an ephemeral port
  // Digest credentials of the control URLs and the web-interface account.
  // With an empty username the control URLs ask for no authentication and
  // the login accepts any user name (the password still counts).
  std::string username;
  std::string password;
  bool digest_auth = true;  // the control URLs ask for digest authentication
  std::string realm = "Zavrik SOAP-Auth";
  std::chrono::milliseconds latency{0};  // added to every answer
  std::chrono::seconds nonce_lifetime{300};
  // Accepted requests per nonce; then the next one is answered with a new
  // nonce (stale=true), as routers rotate theirs.
  std::size_t nonce_uses = 100000;
  // Refuse a nonce count lower than the highest one seen for its nonce, as
  // routers that want counts in order do (401 with a fresh nonce), instead
  // of refusing only repeated counts.
  bool strict_nonce_count = false;
  std::chrono::seconds session_idle_timeout{1200};
  int failed_logins_before_block = 3;  // then BlockTime starts
  std::chrono::seconds block_time{10};  // doubled with each further failure, at most an hour
  std::chrono::seconds uptime_at_start{3 * 86400 + 4 * 3600};
  std::size_t large_body_bytes = 64u << 20;
  int threads = 32;  // civetweb workers: hung answers each hold one
  // Further routers that this server answers for with the same workers,
  // each on a loopback address and port of its own with an account of its
  // own (benchmarks of thousands of routers): a request gets the account of
  // the address its Host header names; the model, faults and log are shared.
  struct Account {
    std::string address;
    std::string username;
    std::string password;
  };
  std::vector<Account> more_routers;
};

class RouterSim {
 public:
  explicit RouterSim(Options options = {});
  ~RouterSim();  // stops
  RouterSim(const RouterSim&) = delete;
  RouterSim& operator=(const RouterSim&) = delete;

  // Listens on Options::address (Options::port, or an ephemeral one).
  util::Status Start();
  // Ends hung and endless answers, then stops the server. Idempotent. A
  // later Start listens on the same port again (the router back up).
  void Stop();
  // What a router reboot does to its clients: every connection is closed,
  // nonces and sessions are gone (BlockTime too), uptime starts at 0;
  // services, faults and custom answers stay.
  void Reboot();

  int Port() const;
  std::string BaseURL() const;  // TR-064 base URL, e.g. "http://127.0.0.1:41234"
  std::string LuaURL() const;   // web-interface base URL (the same port)
  // BaseURL() and those of Options::more_routers, in their order.
  std::vector<std::string> BaseURLs() const;

  // Control path of a service type, e.g. "/upnp/control/hosts"; empty when
  // no description lists the type.
  std::string ControlPath(std::string_view service_type) const;

  // Faults per endpoint path ("*": every path). A newer fault on a path
  // replaces the older one.
  void SetFault(std::string_view path, Fault fault);
  void ClearFaults();
  void SetCustomAnswer(std::string_view path, CustomAnswer answer);
  void ClearCustomAnswers();
  // Replaces the text of one output argument of an action, e.g.
  // ("urn:dslforum-org:service:DeviceInfo:1", "GetInfo", "NewUpTime", "-1").
  void OverrideOutput(std::string_view service_type, std::string_view action,
                      std::string_view argument, std::string value);
  void ClearOverrides();

  // The router's clock: running real time unless frozen. Uptime, counters,
  // hosts, nonce and session expiry and BlockTime follow it.
  Clock::time_point Now() const;
  void FreezeClock(Clock::time_point at);
  void AdvanceClock(std::chrono::seconds by);  // freezes at Now() + by
  void RunClock();                             // runs on from Now()

  // Fixes the host list (Hosts, WLAN associations, netDev); hosts no longer
  // come and go by themselves.
  void SetHosts(std::vector<Host> hosts);
  std::vector<Host> Hosts() const;  // the hosts as they are now

  // Every nonce handed out so far, or every session, becomes invalid.
  void ExpireNonces();
  void ExpireSessions();
  // The account's password changes (the first router's): web-interface
  // sessions end, and digest answers and logins need the new one.
  void SetPassword(std::string password);
  std::vector<std::string> ActiveSids() const;

  // The newest 20000 requests, oldest first.
  std::vector<LoggedRequest> Requests() const;
  // Answers with status 401 (digest challenges and every other 401) since
  // the start or the last ClearRequests.
  std::uint64_t UnauthorizedAnswered() const;
  // Empties the request log and zeroes UnauthorizedAnswered.
  void ClearRequests();
  std::uint64_t ConnectionsAccepted() const;
  // The most requests one router (of Options::more_routers or the first)
  // was answering at one time since the start.
  int MostRequestsAtOnce() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace router_sim
