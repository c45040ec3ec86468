// The option parser over any command line and environment. Input: NUL-
// separated words, the arguments first; after an empty word, environment
// entries "NAME=VALUE". Whatever the parser accepts must read back the same
// when written out again as "-name=value" arguments.
#include <map>
#include <string>
#include <vector>

#include "exporter/options.h"
#include "fuzz_util.h"

namespace {

using exporter::Options;

// Every option with its text form, as a command line would set it.
std::vector<std::string> AsArguments(const Options& o) {
  // Flags that are off are written too, as "-test=false", so the result does not lean on the
  // parser's defaults.
  auto flag = [](std::string_view name, bool on) { return "-" + std::string(name) + (on ? "=true" : "=false"); };
  // Joining name and value with "=" keeps an empty value, or one that starts with a dash, inside
  // the same argument.
  auto text = [](std::string_view name, const std::string& v) { return "-" + std::string(name) + "=" + v; };
  return {
      flag("test", o.flagTest),
      flag("testLua", o.flagLuaTest),
      flag("collect", o.flagCollect),
      text("json-out", o.flagJSONOut),
      text("listen-address", o.flagAddr),
      text("metrics-file", o.flagMetricsFile),
      flag("nolua", o.flagDisableLua),
      text("lua-metrics-file", o.flagLuaMetricsFile),
      text("gateway-url", o.flagGatewayURL),
      text("gateway-luaurl", o.flagGatewayLuaURL),
      text("username", o.flagUsername),
      text("password", o.flagPassword),
      text("gateway-ca-file", o.flagGatewayCAFile),
      text("password-file", o.flagPasswordFile),
      text("web-config-file", o.flagWebConfigFile),
  };
}

// Must cover the same fields as AsArguments. An option missing here could change in the round trip
// unnoticed; one missing only there would read back as its default and fail the comparison.
bool Same(const Options& a, const Options& b) {
  return a.flagTest == b.flagTest && a.flagLuaTest == b.flagLuaTest && a.flagCollect == b.flagCollect &&
         a.flagJSONOut == b.flagJSONOut && a.flagAddr == b.flagAddr && a.flagMetricsFile == b.flagMetricsFile &&
         a.flagDisableLua == b.flagDisableLua && a.flagLuaMetricsFile == b.flagLuaMetricsFile &&
         a.flagGatewayURL == b.flagGatewayURL && a.flagGatewayLuaURL == b.flagGatewayLuaURL &&
         a.flagUsername == b.flagUsername && a.flagPassword == b.flagPassword &&
         a.flagGatewayCAFile == b.flagGatewayCAFile && a.flagPasswordFile == b.flagPasswordFile &&
         a.flagWebConfigFile == b.flagWebConfigFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::Text(data, size);
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool in_env = false;
  while (!in.empty()) {
    const std::size_t nul = in.find('\0');
    const std::string_view word = in.substr(0, nul);
    // The last word may lack a closing NUL; then the whole rest is consumed, which ends the loop.
    in.remove_prefix(nul == std::string_view::npos ? in.size() : nul + 1);
    // Only the first empty word switches over, so no argument is ever empty. A later empty word
    // becomes an environment entry with an empty name and value.
    if (!in_env && word.empty()) {
      in_env = true;
    } else if (!in_env) {
      args.emplace_back(word);
    } else {
      const std::size_t eq = word.find('=');
      // The first "=" splits, so "A=b=c" sets A to "b=c". A word without one is a name with an
      // empty value, and a repeated name keeps its last value.
      env[std::string(word.substr(0, eq))] = eq == std::string_view::npos ? "" : std::string(word.substr(eq + 1));
    }
  }
  auto lookup = [&env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    // An unset name stays distinct from one set to the empty string.
    if (it == env.end()) return std::nullopt;
    return it->second;
  };

  const exporter::OptionsOutcome out = exporter::ParseOptions(args, lookup);
  switch (out.kind) {
    case exporter::OptionsOutcome::Kind::kHelp:
      break;
    case exporter::OptionsOutcome::Kind::kError:
      FUZZ_CHECK(!out.message.empty(), "an error without a message");
      break;
    case exporter::OptionsOutcome::Kind::kRun: {
      const std::vector<std::string> again = AsArguments(out.options);
      // The second parse sees an empty environment, so every value has to come back from the
      // arguments alone, including any that the first parse took from the environment.
      const exporter::OptionsOutcome back = exporter::ParseOptions(again, [](const std::string&) {
        return std::optional<std::string>();
      });
      FUZZ_CHECK(back.kind == exporter::OptionsOutcome::Kind::kRun, back.message);
      FUZZ_CHECK(Same(back.options, out.options), "the options written out read back differently");
      break;
    }
  }
  return 0;
}
