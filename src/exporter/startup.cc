#include "exporter/startup.h"

#include <utility>

#include "exporter/build_info.h"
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

// Names the exporter in basic authentication challenges.
constexpr std::string_view kRealm = "zavrik_exporter";

}  // namespace

int RunProgram(Program& program, std::span<const std::string> args, const EnvLookup& env,
               const ModeRunners& modes) {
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
  const Options& o = program.options;

  if (o.flagVersion) {
    std::string text = VersionText();
    text.pop_back();  // Line adds the line end
    console.Line(text);
    return kExitSuccess;
  }

  // The files options name are read before any mode runs: every mode talks
  // to the router. Their errors stop start-up.
  if (!o.flagPasswordFile.empty()) {
    auto password = ReadPasswordFile(o.flagPasswordFile);
    if (!password) {
      console.Error(password.error().message + "\n");
      return kExitConfiguration;
    }
    program.options.flagPassword = std::move(*password);
  }
  program.credentials = std::make_shared<const net::Credentials>(
      net::Credentials{o.flagUsername, std::exchange(program.options.flagPassword, {})});
  if (!o.flagGatewayCAFile.empty()) {
    auto client = ReadGatewayCaFile(o.flagGatewayCAFile);
    if (!client) {
      console.Error(client.error().message + "\n");
      return kExitConfiguration;
    }
    program.routerClient = net::HttpClient(std::move(*client), program.routerConnections);
  }

  // Checked before the mode is chosen, so it applies to every mode.
  util::Expected<std::string> gateway = net::ReferenceHost(o.flagGatewayURL);
  if (!gateway) {
    console.Line("invalid URL: " + gateway.error().message, Console::Level::kError);
    return kExitConfiguration;
  }

  NoteUserInfo(console, "gateway-url", o.flagGatewayURL);
  NoteUserInfo(console, "gateway-luaurl", o.flagGatewayLuaURL);

  if (o.flagTest) return modes.serviceDump(program);
  if (o.flagLuaTest) return modes.luaTest(program);

  util::Expected<std::vector<Metric>> metrics = ReadMetrics(o.flagMetricsFile);
  if (!metrics) {
    console.Line(metrics.error().message, Console::Level::kError);
    return kExitConfiguration;
  }
  program.metrics = std::move(*metrics);

  // With Lua disabled the Lua file is never opened.
  if (!o.flagDisableLua) {
    util::Expected<LuaDefinitions> lua = ReadLuaMetrics(o.flagLuaMetricsFile);
    if (!lua) {
      console.Line(lua.error().message, Console::Level::kError);
      return kExitConfiguration;
    }
    program.luaMetrics = std::move(lua->luaMetrics);
    program.labelRenames =
        std::make_shared<const std::vector<zavrik_lua::LabelRename>>(std::move(lua->labelRenames));
  }

  util::Status schemes = CheckHttpScheme("gateway-url", o.flagGatewayURL);
  if (schemes && !o.flagDisableLua) schemes = CheckHttpScheme("gateway-luaurl", o.flagGatewayLuaURL);
  if (!schemes) {
    console.Line(schemes.error().message, Console::Level::kError);
    return kExitConfiguration;
  }

  for (Metric& metric : program.metrics) Prepare(metric);

  program.collector = std::make_shared<ZavrikCollector>(
      RouterSettings{o.flagGatewayURL, std::move(*gateway), o.flagGatewayLuaURL, program.credentials,
                     program.routerClient, &program.metrics, o.flagDisableLua ? nullptr : &program.luaMetrics,
                     program.labelRenames, {o.flagIgdDescription, o.flagTr64Description}},
      CollectorDeps{console, program.counters, program.clock, program.loadRetryInterval});
  // No login yet: the first page load logs in.
  program.luaSession = program.collector->LuaSession();

  if (o.flagCollect) return modes.collectOnce(program);
  // Only serve mode answers probes.
  if (!o.flagTargetsFile.empty()) {
    util::Expected<std::shared_ptr<ProbeTargets>> targets = LoadTargets(o.flagTargetsFile, env, program);
    if (!targets) {
      console.Error(targets.error().message + "\n");
      return kExitConfiguration;
    }
    program.targets = std::move(*targets);
  }
  if (!o.flagWebConfigFile.empty()) {
    auto server = ReadWebConfigFile(o.flagWebConfigFile, kRealm);
    if (!server) {
      console.Error(server.error().message + "\n");
      return kExitConfiguration;
    }
    program.server = std::move(*server);
  }
  return modes.serve(program);
}

}  // namespace exporter
