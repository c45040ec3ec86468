// zavrik-router-sim: the simulated router as a process of its own, for the
// demo and for trying a client by hand.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "router-sim/router_sim.h"

namespace {

// The kinds listed here repeat the names in kKinds; a new one has to be added to both.
constexpr const char* kUsage =
    "usage: zavrik-router-sim [options]\n"
    "  -port N            listen on 127.0.0.1:N (default: an ephemeral port)\n"
    "  -username NAME     account of the control URLs and the web login\n"
    "  -password TEXT     its password (or the environment variable ROUTER_SIM_PASSWORD)\n"
    "  -no-auth           control URLs without digest authentication\n"
    "  -strict-nc         refuse a digest nonce count lower than one seen for its nonce\n"
    "  -latency MS        added to every answer\n"
    "  -fault PATH=KIND   a fault on one endpoint (PATH * for all), repeatable; KIND is one of\n"
    "                     hang reset truncated malformed notfound servererror emptydoc\n"
    "                     nonutf8 endless large emptybody upnperror noauth resetmidbody\n";

struct Named {
  std::string_view name;
  router_sim::FaultKind kind;
};

// kRedirect has no name here: it also needs a status and a location, which PATH=KIND cannot carry.
constexpr Named kKinds[] = {
    {"hang", router_sim::FaultKind::kHang},
    {"reset", router_sim::FaultKind::kReset},
    {"truncated", router_sim::FaultKind::kTruncated},
    {"malformed", router_sim::FaultKind::kMalformed},
    {"notfound", router_sim::FaultKind::kNotFoundHtml},
    {"servererror", router_sim::FaultKind::kServerErrorHtml},
    {"emptydoc", router_sim::FaultKind::kEmptyDocument},
    {"nonutf8", router_sim::FaultKind::kNonUtf8},
    {"endless", router_sim::FaultKind::kEndlessBody},
    {"large", router_sim::FaultKind::kLargeBody},
    {"emptybody", router_sim::FaultKind::kEmptyBody},
    {"upnperror", router_sim::FaultKind::kUpnpError},
    {"noauth", router_sim::FaultKind::kUnauthorizedNoChallenge},
    {"resetmidbody", router_sim::FaultKind::kResetMidBody},
};

// Exit status 2, for a request for help as well; a null error prints the usage alone. A failed
// start returns 1 instead.
int Usage(const char* error) {
  if (error) std::fprintf(stderr, "zavrik-router-sim: %s\n", error);
  std::fputs(kUsage, stderr);
  return 2;
}

// Takes whole decimal numbers from 0 to 1073741824 and leaves *out alone on failure.
bool ParseInt(const char* s, int* out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  // An empty string has to be caught by itself, since strtol reads it as 0 with nothing left over;
  // "80x" fails because end stops at the x. A number too big for long comes back as the largest
  // long, which is above the limit.
  if (!*s || *end || v < 0 || v > 1 << 30) return false;
  *out = static_cast<int>(v);
  return true;
}

// A signal handler may do little more than set a flag of this type, so the stopping itself is left
// to the loop in main, which looks at it every 100 ms.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  router_sim::Options opts;
  // Read before the arguments, so that -password wins over the environment.
  if (const char* pw = std::getenv("ROUTER_SIM_PASSWORD")) opts.password = pw;
  // Collected first, because the simulator is created from the finished options.
  std::vector<std::pair<std::string, router_sim::Fault>> faults;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // "--port" is taken as "-port".
    if (a.starts_with("--")) a.remove_prefix(1);
    // Moves i on, so the loop does not see the value as an option. The next argument is taken
    // whatever it looks like; at the end of the list the result is null.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    int n = 0;
    if (a == "-h" || a == "-help") {
      return Usage(nullptr);
    } else if (a == "-no-auth") {
      opts.digest_auth = false;
    } else if (a == "-strict-nc") {
      opts.strict_nonce_count = true;
    } else if (a == "-port") {
      // 0 passes and asks for an ephemeral port.
      if (!(v = value()) || !ParseInt(v, &n) || n > 65535) return Usage("-port needs a port number");
      opts.port = n;
    } else if (a == "-username") {
      if (!(v = value())) return Usage("-username needs a value");
      opts.username = v;
    } else if (a == "-password") {
      if (!(v = value())) return Usage("-password needs a value");
      opts.password = v;
    } else if (a == "-latency") {
      if (!(v = value()) || !ParseInt(v, &n)) return Usage("-latency needs milliseconds");
      opts.latency = std::chrono::milliseconds(n);
    } else if (a == "-fault") {
      if (!(v = value())) return Usage("-fault needs PATH=KIND");
      std::string_view item = v;
      // The last "=" separates, so a path may contain one: "/a=b=hang" is the path "/a=b" with the
      // kind hang.
      std::size_t eq = item.rfind('=');
      if (eq == std::string_view::npos) return Usage("-fault needs PATH=KIND");
      router_sim::Fault f;
      bool known = false;
      for (const Named& k : kKinds) {
        if (k.name == item.substr(eq + 1)) {
          f.kind = k.kind;
          known = true;
        }
      }
      if (!known) return Usage("unknown fault kind");
      faults.emplace_back(std::string(item.substr(0, eq)), f);
    } else {
      return Usage(("unknown option " + std::string(a)).c_str());
    }
  }

  router_sim::RouterSim sim(opts);
  if (auto st = sim.Start(); !st) {
    std::fprintf(stderr, "zavrik-router-sim: %s\n", st.error().message.c_str());
    return 1;
  }
  // Set in the order given, so the last fault for a repeated path stays. This comes before the
  // address is printed: whoever waits for that line finds the faults in place.
  for (auto& [path, f] : faults) sim.SetFault(path, f);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("router simulator listening on %s (TR-064 and web interface)\n", sim.BaseURL().c_str());
  // Output to a pipe is buffered in blocks; without the flush a parent process waiting for the
  // address would not see it.
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The destructor calls Stop again, which then finds nothing to do.
  sim.Stop();
  return 0;
}
