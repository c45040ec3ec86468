#include "exporter/startup.h"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "exporter/build_info.h"
#include "exporter/credential_names.h"
#include "exporter/definitions.h"
#include "exporter/exit_status.h"
#include "exporter/probe_targets.h"
#include "exporter/router.h"
#include "exporter/option_files.h"
#include "net/url.h"
#include "util/quote.h"

namespace exporter {
namespace {

// A base URL that the HTTP client cannot speak would be retried for ever.
util::Status CheckHttpScheme(std::string_view option, const std::string& url) {
  if (net::IsHttpUrl(url)) return {};
  return util::Fail("invalid URL: " + std::string(option) + " " + util::Quote(net::RedactUrl(url)) +
                    ": the scheme must be http or https");
}

// The HTTP client never sends a base URL's user information; the account
// has options of its own.
void NoteUserInfo(const Console& console, std::string_view option, const std::string& url) {
  // A URL of another scheme is an error of its own.
  if (!net::IsHttpUrl(url) || !net::HasUserInfo(url)) return;
  // Appended rather than "-" + std::string(...): GCC 12 warns falsely
  // (-Wrestrict) about the inlined operator+ of a literal and a temporary.
  std::string line = "-";
  line.append(option);
  line.append(": the user information in the URL is ignored; give the user with -username and the password "
              "with -password-file (or -password)");
  console.Line(line, Console::Level::kWarning);
}

// Whether the option was given on the command line (else it came from its
// environment variable); options end at "--" or the first argument that is
// none.
bool OnCommandLine(std::span<const std::string> args, std::string_view name) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--" || !a.starts_with('-') || a == "-") return false;
    a.remove_prefix(a.starts_with("--") ? 2 : 1);
    if (a == name || (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=')) return true;
  }
  return false;
}

std::string WhereSet(std::span<const std::string> args, std::string_view option) {
  if (OnCommandLine(args, option)) {
    std::string flag = "-";  // appended: GCC 12 warns falsely (-Wrestrict) about "-" + std::string
    return flag.append(option);
  }
  std::string variable(option);
  for (char& ch : variable) ch = ch == '-' ? '_' : static_cast<char>(ch - 'a' + 'A');
  return variable;
}

// Half an account makes every router call fail with "Unauthorized, but no
// username and password given", many times a scrape: said once here, with
// what is missing and where the other half is set.
void NoteHalfAnAccount(const Console& console, const Options& o, std::span<const std::string> args,
                       const EnvLookup& env) {
  const bool user = !o.flagUsername.empty(), password = !o.flagPassword.empty();
  if (user == password) return;
  std::string line;
  if (user) {
    line = "a user name is set (" + WhereSet(args, "username") + ") but no password: ";
    line += o.flagPasswordFile.empty()
                ? std::string("give it with -password-file (PASSWORD_FILE)")
                : "the password file " + NameCredentials(o.flagPasswordFile, env) + " is empty";
  } else {
    line = "a password is set (" + WhereSet(args, o.flagPasswordFile.empty() ? "password" : "password-file") +
           ") but no user name: give it with -username (USERNAME)";
  }
  console.Line(line, Console::Level::kWarning);
}

// Names the exporter in basic authentication challenges.
constexpr std::string_view kRealm = "zavrik_exporter";

// The steps of start-up. Each writes its own message; false (or a status)
// ends start-up.

// The options, then the help output, an option error or -version.
std::optional<int> TakeOptions(Program& program, std::span<const std::string> args, const EnvLookup& env) {
  const Console& console = program.console;
  const std::string program_path = args.empty() ? std::string() : args[0];
  OptionsOutcome parsed = ParseOptions(args.empty() ? args : args.subspan(1), env);
  switch (parsed.kind) {
    case OptionsOutcome::Kind::kHelp:
      console.Error(HelpText(program_path));
      return kExitConfiguration;
    case OptionsOutcome::Kind::kError:
      console.Error(parsed.message + "\n" + HelpText(program_path));
      return kExitConfiguration;
    case OptionsOutcome::Kind::kRun:
      break;
  }
  program.options = std::move(parsed.options);
  if (program.options.flagVersion) {
    std::string text = VersionText();
    text.pop_back();  // Line adds the line end
    console.Line(text);
    return kExitSuccess;
  }
  return std::nullopt;
}

// The files options name are read before any mode runs: every mode talks
// to the router.
bool ReadAccountAndCa(Program& program, std::span<const std::string> args, const EnvLookup& env) {
  const Console& console = program.console;
  const Options& o = program.options;
  if (!o.flagPasswordFile.empty()) {
    auto password = ReadPasswordFile(o.flagPasswordFile);
    if (!password) {
      console.Error(NameCredentials(password.error().message, env) + "\n");
      return false;
    }
    program.options.flagPassword = std::move(*password);
  }
  NoteHalfAnAccount(console, o, args, env);
  program.credentials = std::make_shared<const net::Credentials>(
      net::Credentials{o.flagUsername, std::exchange(program.options.flagPassword, {})});
  if (!o.flagGatewayCAFile.empty()) {
    auto client = ReadGatewayCaFile(o.flagGatewayCAFile);
    if (!client) {
      console.Error(NameCredentials(client.error().message, env) + "\n");
      return false;
    }
    program.routerClient = net::HttpClient(std::move(*client), program.routerConnections);
  }
  return true;
}

// A reload reads several files: its line names the one at fault where
// start-up's line does not.
std::string InFile(std::string line, const std::string& path, bool reload) {
  if (reload && line.find(path) == std::string::npos) line += " (in " + path + ")";
  return line;
}

// Both definition files (the Lua one unless disabled), prepared, and the
// schemes of the URLs they are read from.
bool ReadDefinitions(Program& program, bool reload = false) {
  const Console& console = program.console;
  const Options& o = program.options;
  util::Expected<std::vector<Metric>> metrics = ReadMetrics(o.flagMetricsFile);
  if (!metrics) {
    console.Line(InFile(metrics.error().message, o.flagMetricsFile, reload), Console::Level::kError);
    return false;
  }

  // With Lua disabled the Lua file is never opened.
  if (!o.flagDisableLua) {
    util::Expected<LuaDefinitions> lua = ReadLuaMetrics(o.flagLuaMetricsFile);
    if (!lua) {
      console.Line(InFile(lua.error().message, o.flagLuaMetricsFile, reload), Console::Level::kError);
      return false;
    }
    program.luaMetrics = std::make_shared<const std::vector<PreparedLuaMetric>>(std::move(lua->luaMetrics));
    program.labelRenames =
        std::make_shared<const std::vector<zavrik_lua::LabelRename>>(std::move(lua->labelRenames));
  }

  util::Status schemes = CheckHttpScheme("gateway-url", o.flagGatewayURL);
  if (schemes && !o.flagDisableLua) schemes = CheckHttpScheme("gateway-luaurl", o.flagGatewayLuaURL);
  if (!schemes) {
    console.Line(schemes.error().message, Console::Level::kError);
    return false;
  }
  program.metrics = std::make_shared<const std::vector<PreparedMetric>>(Prepare(std::move(*metrics)));
  return true;
}

// The main router's collector; no login yet: the first page load logs in.
void BuildMainRouter(Program& program, std::string gateway) {
  const Options& o = program.options;
  program.collector = std::make_shared<ZavrikCollector>(
      RouterSettings{o.flagGatewayURL, std::move(gateway), o.flagGatewayLuaURL, program.credentials,
                     program.routerClient, program.metrics, o.flagDisableLua ? nullptr : program.luaMetrics,
                     program.labelRenames, {o.flagIgdDescription, o.flagTr64Description}, GatewayConcurrency(o)},
      CollectorDeps{program.console, program.counters, program.clock, program.loadRetryInterval,
                    program.refreshPool, program.models});
  program.luaSession = program.collector->LuaSession();
}

// The targets file and the web configuration, which serve mode alone reads.
bool ReadServeFiles(Program& program, const EnvLookup& env) {
  const Console& console = program.console;
  const Options& o = program.options;
  if (!o.flagTargetsFile.empty()) {
    util::Expected<std::shared_ptr<ProbeTargets>> targets = LoadTargets(o.flagTargetsFile, env, program);
    if (!targets) {
      console.Error(NameCredentials(targets.error().message, env) + "\n");
      return false;
    }
    program.targets = std::move(*targets);
  }
  if (!o.flagWebConfigFile.empty()) {
    auto server = ReadWebConfigFile(o.flagWebConfigFile, kRealm);
    if (!server) {
      console.Error(NameCredentials(server.error().message, env) + "\n");
      return false;
    }
    program.server = std::move(*server);
  }
  return true;
}

}  // namespace

int RunProgram(Program& program, std::span<const std::string> args, const EnvLookup& env,
               const ModeRunners& modes) {
  program.args.assign(args.begin(), args.end());
  program.env = env;
  if (std::optional<int> ended = TakeOptions(program, args, env)) return *ended;
  const Options& o = program.options;
  if (!ReadAccountAndCa(program, args, env)) return kExitConfiguration;

  // Checked before the mode is chosen, so it applies to every mode.
  util::Expected<std::string> gateway = net::ReferenceHost(o.flagGatewayURL);
  if (!gateway) {
    program.console.Line("invalid URL: " + gateway.error().message, Console::Level::kError);
    return kExitConfiguration;
  }
  NoteUserInfo(program.console, "gateway-url", o.flagGatewayURL);
  NoteUserInfo(program.console, "gateway-luaurl", o.flagGatewayLuaURL);

  if (o.flagTest) return modes.service_dump(program);
  if (o.flagLuaTest) return modes.lua_test(program);

  if (!ReadDefinitions(program)) return kExitConfiguration;
  BuildMainRouter(program, std::move(*gateway));

  if (o.flagCollect) return modes.collect_once(program);
  // Only serve mode answers probes and serves TLS.
  if (!ReadServeFiles(program, env)) return kExitConfiguration;
  return modes.serve(program);
}

bool ReadServeModeAgain(const Program& program, Program& next) {
  const std::span<const std::string> args = program.args;
  const EnvLookup& env = program.env;
  next.args = program.args;
  next.env = program.env;
  next.options = program.options;
  // A password given as an option is held by the account alone.
  if (next.options.flagPasswordFile.empty()) next.options.flagPassword = program.credentials->Password;
  next.counters = program.counters;
  next.routerConnections = program.routerConnections;
  next.routerClient = net::HttpClient({}, program.routerConnections);
  next.clock = program.clock;
  next.loadRetryInterval = program.loadRetryInterval;
  next.refreshPool = program.refreshPool;
  next.models = program.models;
  if (!ReadAccountAndCa(next, args, env)) return false;
  util::Expected<std::string> gateway = net::ReferenceHost(next.options.flagGatewayURL);
  if (!gateway) {
    next.console.Line("invalid URL: " + gateway.error().message, Console::Level::kError);
    return false;
  }
  if (!ReadDefinitions(next, true)) return false;
  BuildMainRouter(next, std::move(*gateway));
  return ReadServeFiles(next, env);
}

}  // namespace exporter
