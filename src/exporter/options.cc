/*
 * Turns the process arguments and environment variables into one Options value, with the table
 * kOptions driving the command line, the environment and the help text alike. ParseOptions applies
 * the arguments first and marks the options they name, fills the unmarked ones from the
 * environment, and checks the merged values last. The first problem ends parsing with an outcome
 * that carries default options and a message. GatewayConcurrency reads its number again from the
 * text that ParseOptions has checked.
 */
#include "exporter/options.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <variant>

#include "net/url.h"
#include "util/lower.h"
#include "util/number.h"
#include "util/quote.h"
#include "zavrik_upnp/description.h"

namespace exporter {
namespace {

// The member pointer's type decides the syntax: a bool member is a switch that may stand alone, a
// string member needs a value.
struct OptionDef {
  std::string_view name;
  std::variant<bool Options::*, std::string Options::*> field;
  std::string_view help;
  bool from_env = true;  // read from its environment variable when the command line leaves it unset
};

// Definition order. The help output lists the first kFirstOptions in name
// order and the later ones after them, in name order among themselves, so
// the lines of the original options stay where users know them.
constexpr std::size_t kFirstOptions = 12;
// The first kFirstOptions rows form the first help group, so a new option goes after them. The
// array size must grow with the rows: too small does not compile, too large leaves entries with an
// empty name and a null member pointer.
constexpr std::array<OptionDef, 20> kOptions = {{
    {"test", &Options::flagTest, "print all available metrics to stdout"},
    {"testLua", &Options::flagLuaTest, "read luaTest.json file make all contained calls and dump results"},
    {"collect", &Options::flagCollect, "print configured metrics to stdout and exit"},
    {"json-out", &Options::flagJSONOut, "store metrics also to JSON file when running test"},
    {"listen-address", &Options::flagAddr, "The address to listen on for HTTP requests."},
    {"metrics-file", &Options::flagMetricsFile, "The JSON file with the metric definitions."},
    {"nolua", &Options::flagDisableLua, "disable collecting lua metrics"},
    {"lua-metrics-file", &Options::flagLuaMetricsFile, "The JSON file with the lua metric definitions."},
    {"gateway-url", &Options::flagGatewayURL, "The URL of the Zavrik"},
    {"gateway-luaurl", &Options::flagGatewayLuaURL, "The URL of the Zavrik UI"},
    {"username", &Options::flagUsername, "The user for the Zavrik UPnP service"},
    {"password", &Options::flagPassword, "The password for the Zavrik UPnP service"},
    // No environment variable: a VERSION variable is common in containers
    // and must not turn the service into a one-line print.
    {"version", &Options::flagVersion, "print the version, revision and compiler and exit", false},
    {"targets-file", &Options::flagTargetsFile, "The JSON file naming the routers served at /probe?target=NAME"},
    {"gateway-ca-file", &Options::flagGatewayCAFile,
     "The PEM file with the certificates to verify the Zavrik's https certificate against (instead of the system's)"},
    {"password-file", &Options::flagPasswordFile,
     "The file with the password for the Zavrik UPnP service (instead of -password)"},
    {"web-config-file", &Options::flagWebConfigFile,
     "The web configuration file (YAML) with TLS and basic authentication for /metrics"},
    {"igd-description", &Options::flagIgdDescription,
     "The gateway (UPnP IGD) description file below -gateway-url; empty: none"},
    {"tr64-description", &Options::flagTr64Description, "The TR-064 description file below -gateway-url; empty: none"},
    {"gateway-concurrency", &Options::flagGatewayConcurrency,
     "The most requests sent to the Zavrik at once while loading its descriptions and the results not cached yet "
     "(1: one after another)"},
}};

// Matches exactly, case included. The result points into kOptions, and ParseOptions relies on that
// to compute the row's index.
const OptionDef* Find(std::string_view name) {
  for (const OptionDef& def : kOptions) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

// Nothing but these spellings is accepted, so "yes", "tRUE" and an empty string give nullopt.
// "-test=" is therefore an error, while an empty environment variable is handled before this is
// called.
std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// "gateway-ca-file" becomes GATEWAY_CA_FILE. Capitals inside a name get no separator, so "testLua"
// becomes TESTLUA.
std::string EnvName(std::string_view name) {
  std::string env(name);
  for (char& c : env) {
    if (c == '-') c = '_';
    else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return env;
}

// The whole argument goes into "bad flag syntax", so secrets in it are
// masked like everywhere else, however many "-" and "=" stand before the
// name ("-=password=...", "---password=..."): the password's value, and
// the password of a URL value.
std::string MaskSecrets(std::string_view arg) {
  const std::size_t start = arg.find_first_not_of("-=");
  if (start == std::string_view::npos) return std::string(arg);
  // The search starts at the name, so an "=" in front of it is not taken for the separator. For
  // "-=password=abc", start is 2 and eq is 10, which gives "-=password=xxxxx".
  const std::size_t eq = arg.find('=', start);
  if (eq == std::string_view::npos) return std::string(arg);
  // Lower-cased so that "Password" is masked too, although Find would not accept that spelling.
  const std::string name = util::ToLower(arg.substr(start, eq - start));
  const std::string_view value = arg.substr(eq + 1);
  return std::string(arg.substr(0, eq + 1)) + (name == "password" ? "xxxxx" : net::RedactPassword(value));
}

OptionsOutcome Error(std::string message) {
  return {OptionsOutcome::Kind::kError, {}, std::move(message)};
}

}  // namespace

// A variable that exists but is empty gives an empty string, not nullopt; ParseOptions treats the
// two differently.
std::optional<std::string> ProcessEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The checks across options come after both sources are merged, so they also catch a conflict
// between them, such as -password as an argument and PASSWORD_FILE in the environment.
OptionsOutcome ParseOptions(std::span<const std::string> args, const EnvLookup& env) {
  OptionsOutcome outcome;
  Options& o = outcome.options;
  // Records that an option was named, not what it was set to: "-nolua=false" keeps a NOLUA
  // variable from turning the switch on again.
  std::array<bool, kOptions.size()> set{};

  // The index advances in the body, once for the option and once more when its value is the next
  // argument.
  for (std::size_t i = 0; i < args.size();) {
    std::string_view arg = args[i];
    // An empty argument or a lone "-" ends the options as well, and the length test is what makes
    // arg[1] below valid. Arguments from the stopping point on are not looked at.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--"
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Error("bad flag syntax: " + MaskSecrets(arg));
    }
    ++i;
    std::optional<std::string_view> value;
    // Cut at the first "=", so later ones stay in the value. "-username=" has a value, the empty
    // one, and does not take the next argument.
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionDef* def = Find(name);
    if (def == nullptr) {
      // Tested after the table, so a row named "help" or "h" would take precedence. Help returns
      // at once, before the environment is read, but an error in an earlier argument wins.
      if (name == "help" || name == "h") return {OptionsOutcome::Kind::kHelp, {}, {}};
      // The name was cut at "=" above, so a mistyped "-passwort=abc" is reported without its
      // value.
      return Error("flag provided but not defined: -" + std::string(name));
    }
    set[def - kOptions.data()] = true;
    if (auto* sw = std::get_if<bool Options::*>(&def->field)) {
      // The next argument is left alone: "-test false" turns test on, and "false" then ends the
      // options as the first non-option.
      if (!value) {
        o.*(*sw) = true;
      } else if (auto b = ParseBool(*value)) {
        o.*(*sw) = *b;
      } else {
        return Error("invalid boolean value " + util::Quote(*value) + " for -" + std::string(name) +
                     ": parse error");
      }
    } else {
      // The next argument is taken even if it begins with "-", so "-username -test" sets the user
      // name to "-test".
      if (!value && i < args.size()) value = args[i++];
      if (!value) return Error("flag needs an argument: -" + std::string(name));
      o.*std::get<std::string Options::*>(def->field) = std::string(*value);
    }
  }

  for (std::size_t k = 0; k < kOptions.size(); ++k) {
    const OptionDef& def = kOptions[k];
    if (set[k] || !def.from_env) continue;
    std::optional<std::string> value = env(EnvName(def.name));
    if (!value) continue;
    if (auto* sw = std::get_if<bool Options::*>(&def.field)) {
      if (value->empty()) {
        o.*(*sw) = true;
      } else if (auto b = ParseBool(*value)) {
        o.*(*sw) = *b;
      } else {
        return Error("invalid boolean value " + util::Quote(*value) + " for environment variable " +
                     std::string(def.name) + ": parse error");
      }
    } else {
      // An empty variable replaces the default as well: an empty IGD_DESCRIPTION means that
      // description is not loaded.
      o.*std::get<std::string Options::*>(def.field) = std::move(*value);
    }
  }
  // Only non-empty values count, so an empty password beside a password file is accepted.
  if (!o.flagPassword.empty() && !o.flagPasswordFile.empty()) {
    return Error("-password and -password-file cannot both be set");
  }
  for (const auto& [name, value] : {std::pair{"igd-description", &o.flagIgdDescription},
                                    {"tr64-description", &o.flagTr64Description}}) {
    if (util::Status st = zavrik_upnp::CheckDescriptionName(*value); !st) {
      return Error("invalid value " + util::Quote(*value) + " for -" + name + ": " + st.error().message);
    }
  }
  if (o.flagIgdDescription.empty() && o.flagTr64Description.empty()) {
    return Error("-igd-description and -tr64-description cannot both be empty");
  }
  // The parse result is tested before it is read. "1" and "32" pass; "0", "33" and text that is no
  // number all get the same message.
  if (util::Expected<std::uint64_t> n = util::ParseUint64(o.flagGatewayConcurrency);
      !n || *n < 1 || *n > kMaxConcurrency) {
    return Error("invalid value " + util::Quote(o.flagGatewayConcurrency) +
                 " for -gateway-concurrency: a whole number from 1 to " + std::to_string(kMaxConcurrency) +
                 " is expected");
  }
  return outcome;
}

// The range is not checked again here; it holds only for options that ParseOptions accepted. Text
// that does not parse gives 1, one request after another.
std::size_t GatewayConcurrency(const Options& options) {
  util::Expected<std::uint64_t> n = util::ParseUint64(options.flagGatewayConcurrency);
  return n ? static_cast<std::size_t>(*n) : 1;
}

std::string HelpText(std::string_view program) {
  std::array<const OptionDef*, kOptions.size()> sorted;
  for (std::size_t k = 0; k < kOptions.size(); ++k) sorted[k] = &kOptions[k];
  const auto by_name = [](const OptionDef* a, const OptionDef* b) { return a->name < b->name; };
  // Two separate sorts keep the groups apart, so "gateway-ca-file" is listed after "username".
  std::sort(sorted.begin(), sorted.begin() + kFirstOptions, by_name);
  std::sort(sorted.begin() + kFirstOptions, sorted.end(), by_name);

  // A fresh Options supplies the defaults, so the help follows the initialisers in the header and
  // not the values in use.
  const Options defaults;
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const OptionDef* def : sorted) {
    out += "  -";
    out += def->name;
    const auto* text = std::get_if<std::string Options::*>(&def->field);
    if (text != nullptr) out += " string";
    out += "\n    \t";
    out += def->help;
    if (text != nullptr) {
      const std::string& value = defaults.*(*text);
      if (!value.empty() && value != "0" && value != "false") out += " (default " + util::Quote(value) + ")";
    }
    out += '\n';
  }
  return out;
}

}  // namespace exporter
