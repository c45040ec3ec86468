// The program's options, read from the command line and then from the
// environment. Parsing never prints or exits: it says what to do, and
// start-up writes the help or error text and ends the process.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace exporter {

// The router's local host name (RFC 8375's home network domain).
inline constexpr std::string_view kRouterHost = "zavrik.home.arpa";

struct Options {
  bool flagTest = false;
  bool flagLuaTest = false;
  bool flagCollect = false;
  std::string flagJSONOut;
  std::string flagAddr = "127.0.0.1:9042";
  std::string flagMetricsFile = "metrics.json";
  bool flagDisableLua = false;
  std::string flagLuaMetricsFile = "metrics-lua.json";
  std::string flagGatewayURL = "http://" + std::string(kRouterHost) + ":49000";
  std::string flagGatewayLuaURL = "http://" + std::string(kRouterHost);
  std::string flagUsername;
  std::string flagPassword;
  bool flagVersion = false;  // command line only
  std::string flagTargetsFile;
  std::string flagGatewayCAFile;
  std::string flagPasswordFile;
  std::string flagWebConfigFile;
  // The description files below flagGatewayURL; empty: not loaded.
  std::string flagIgdDescription = "igddesc.xml";
  std::string flagTr64Description = "tr64desc.xml";
  // Router requests at once on the cold path, a whole number from 1 to
  // kMaxConcurrency (checked).
  std::string flagGatewayConcurrency = "8";
};

inline constexpr std::size_t kMaxConcurrency = 32;

// flagGatewayConcurrency as a number (the options checked).
std::size_t GatewayConcurrency(const Options& options);

// Looks up an environment variable; nullopt when it does not exist.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> ProcessEnv(const std::string& name);

struct OptionsOutcome {
  enum class Kind {
    kRun,    // options holds the values to use
    kHelp,   // "-h" or "-help": write the help text, exit status 2
    kError,  // write message, then the help text, exit status 2
  };
  Kind kind = Kind::kRun;
  Options options;
  std::string message;  // one line, without line end
};

// args are the process arguments after argument 0. Command line first: one
// or two "-", values after "=" or as the next argument (switches never take
// the next one), "--" or the first non-option ends the options, the last
// occurrence wins. Then every option the command line left unset is taken
// from its variable (name upper-cased, "-" as "_") when that exists; an
// empty value turns a switch on. "version" has no variable. A password
// together with a password file is an error, and so is a description name
// that zavrik_upnp::CheckDescriptionName refuses or two empty ones, or a
// concurrency that is no whole number from 1 to kMaxConcurrency.
OptionsOutcome ParseOptions(std::span<const std::string> args, const EnvLookup& env);

// "Usage of <program>:" and two lines per option: the original twelve in
// byte-wise name order, then the later ones, in byte-wise order among
// themselves.
std::string HelpText(std::string_view program);

}  // namespace exporter
