#include "exporter/targets_file.h"

#include <optional>
#include <utility>

#include "exporter/definitions.h"
#include "exporter/option_files.h"
#include "net/url.h"
#include "util/file.h"
#include "util/json_duplicates.h"
#include "util/json_fields.h"
#include "util/quote.h"

namespace exporter {
namespace {

using util::json::ObjectFields;

// One target as written.
struct TargetSpec {
  std::string gatewayUrl;
  std::string gatewayLuaUrl;
  std::string username;
  std::string passwordFile;
  std::string passwordEnv;
  std::string metricsFile;
  std::string luaMetricsFile;
  bool nolua = false;
  bool passwordInline = false;  // a "password" key, whatever its value
};

struct TargetsDocument {
  bool hasTargets = false;
  std::vector<std::pair<std::string, TargetSpec>> targets;  // file order
};

const ObjectFields<TargetSpec>& TargetFields() {
  static const auto fields =
      ObjectFields<TargetSpec>()
          .Field("gatewayUrl", &TargetSpec::gatewayUrl)
          .Field("gatewayLuaUrl", &TargetSpec::gatewayLuaUrl)
          .Field("username", &TargetSpec::username)
          .Field("passwordFile", &TargetSpec::passwordFile)
          .Field("passwordEnv", &TargetSpec::passwordEnv)
          .Field("metricsFile", &TargetSpec::metricsFile)
          .Field("luaMetricsFile", &TargetSpec::luaMetricsFile)
          .Field("nolua", &TargetSpec::nolua)
          .Add("password", [](const boost::json::value&, TargetSpec& out) -> util::Status {
            out.passwordInline = true;
            return {};
          });
  return fields;
}

const ObjectFields<TargetsDocument>& DocumentFields() {
  static const auto fields = ObjectFields<TargetsDocument>().Add(
      "targets", [](const boost::json::value& v, TargetsDocument& out) -> util::Status {
        if (v.is_null()) return {};
        const boost::json::object* targets = v.if_object();
        if (targets == nullptr) return util::Fail("expected object, got " + std::string(util::json::KindName(v)));
        out.hasTargets = true;
        for (const auto& [name, value] : *targets) {
          TargetSpec spec;
          if (auto st = TargetFields().Decode(value, spec); !st) {
            return std::unexpected(util::json::At(util::json::KeyStep(name), std::move(st.error())));
          }
          out.targets.emplace_back(std::string(name), std::move(spec));
        }
        return {};
      });
  return fields;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == ':' || c == '/';
}

util::Status CheckName(std::string_view name) {
  if (name.empty()) return util::Fail("a target name is empty");
  if (name.size() > kMaxTargetName) {
    return util::Fail("target name " + util::Quote(name.substr(0, 32)) + "... is longer than " +
                      std::to_string(kMaxTargetName) + " bytes");
  }
  for (char c : name) {
    if (!IsNameChar(c)) {
      return util::Fail("target name " + util::Quote(name) +
                        ": a name holds only letters, digits and \"-\", \".\", \"_\", \":\", \"/\"");
    }
  }
  return {};
}

// The host of a base URL that the HTTP client can speak.
util::Expected<std::string> CheckBaseUrl(std::string_view key, const std::string& url) {
  if (url.empty()) return util::Fail(std::string(key) + " is missing");
  const std::string invalid = "invalid " + std::string(key) + " " + util::Quote(net::RedactUrl(url)) + ": ";
  util::Expected<std::string> host = net::ReferenceHost(url);
  if (!host) return util::Fail(invalid + host.error().message);
  if (!net::IsHttpUrl(url)) return util::Fail(invalid + "the scheme must be http or https");
  if (host->empty()) return util::Fail(invalid + "no host");
  return host;
}

util::Expected<std::string> ReadPassword(const TargetSpec& spec, const EnvLookup& env) {
  if (spec.passwordInline) {
    return util::Fail(
        "a password is not written in the targets file: name a file that holds it (passwordFile) or an "
        "environment variable (passwordEnv)");
  }
  if (!spec.passwordFile.empty() && !spec.passwordEnv.empty()) {
    return util::Fail("passwordFile and passwordEnv are both set");
  }
  if (!spec.passwordEnv.empty()) {
    std::optional<std::string> value = env(spec.passwordEnv);
    if (!value) return util::Fail("passwordEnv: environment variable " + util::Quote(spec.passwordEnv) + " is not set");
    return std::move(*value);
  }
  if (spec.passwordFile.empty()) return std::string();
  return ReadPasswordFile(spec.passwordFile);  // as -password-file reads it
}

util::Expected<TargetConfig> CheckTarget(std::string name, TargetSpec spec, const EnvLookup& env,
                                         const TargetDefaults& defaults) {
  if (auto st = CheckName(name); !st) return std::unexpected(st.error());
  const auto failed = [&](const util::Error& e) { return util::Fail("target " + util::Quote(name) + ": " + e.message); };

  TargetConfig t;
  util::Expected<std::string> gateway = CheckBaseUrl("gatewayUrl", spec.gatewayUrl);
  if (!gateway) return failed(gateway.error());
  t.gateway = std::move(*gateway);
  t.nolua = spec.nolua;
  if (!t.nolua) {
    if (auto lua = CheckBaseUrl("gatewayLuaUrl", spec.gatewayLuaUrl); !lua) return failed(lua.error());
    t.gatewayLuaUrl = std::move(spec.gatewayLuaUrl);
  }
  util::Expected<std::string> password = ReadPassword(spec, env);
  if (!password) return failed(password.error());

  t.name = std::move(name);
  t.gatewayUrl = std::move(spec.gatewayUrl);
  t.username = std::move(spec.username);
  t.password = std::move(*password);
  t.metricsFile = spec.metricsFile.empty() ? defaults.metricsFile : std::move(spec.metricsFile);
  t.luaMetricsFile = spec.luaMetricsFile.empty() ? defaults.luaMetricsFile : std::move(spec.luaMetricsFile);
  return t;
}

}  // namespace

util::Expected<std::vector<TargetConfig>> DecodeTargets(std::string_view json, const EnvLookup& env,
                                                        const TargetDefaults& defaults) {
  util::Expected<boost::json::value> doc = util::json::Parse(json);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // The decoder would keep the last of two entries of one name.
  if (std::optional<std::string> repeated = util::json::FindRepeatedKey(json)) {
    return util::Fail(*repeated + " is given twice");
  }
  TargetsDocument document;
  if (auto st = util::json::Shown(DocumentFields().Decode(*doc, document)); !st) return std::unexpected(st.error());
  // Without it every key would be ignored: a file of targets that forgot
  // the wrapper would name none.
  if (!document.hasTargets) return util::Fail("no \"targets\" object");
  if (document.targets.size() > kMaxTargets) {
    return util::Fail(std::to_string(document.targets.size()) + " targets, more than " + std::to_string(kMaxTargets));
  }

  std::vector<TargetConfig> targets;
  targets.reserve(document.targets.size());
  for (auto& [name, spec] : document.targets) {
    util::Expected<TargetConfig> t = CheckTarget(std::move(name), std::move(spec), env, defaults);
    if (!t) return std::unexpected(std::move(t.error()));
    targets.push_back(std::move(*t));
  }
  return targets;
}

util::Expected<std::vector<TargetConfig>> ReadTargetsFile(const std::string& path, const EnvLookup& env,
                                                          const TargetDefaults& defaults) {
  util::Expected<std::string> text = util::ReadFile(path, kMaxDefinitionFileBytes);
  if (!text) return util::Fail("error reading targets file: " + text.error().message);
  util::Expected<std::vector<TargetConfig>> targets = DecodeTargets(*text, env, defaults);
  if (!targets) return util::Fail("error in targets file " + path + ": " + targets.error().message);
  return targets;
}

}  // namespace exporter
