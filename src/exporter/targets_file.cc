/*
 * Turns the JSON text of a targets file into a list of checked TargetConfig values. The text is
 * parsed, searched for repeated keys and decoded into raw entries in file order; then each entry
 * is checked by itself and its gaps are filled from the defaults. The first fault ends the work
 * with an error, so a caller gets a complete list or none. Between calls only the two static field
 * tables remain, each built on first use.
 */
#include "exporter/targets_file.h"

#include <optional>
#include <utility>

#include "exporter/definitions.h"
#include "exporter/option_files.h"
#include "exporter/options.h"
#include "net/url.h"
#include "util/file.h"
#include "util/json_duplicates.h"
#include "util/json_fields.h"
#include "util/quote.h"

namespace exporter {
namespace {

using util::json::ObjectFields;

// One target as written.
struct TargetEntry {
  std::string gatewayUrl;
  std::string gatewayLuaUrl;
  std::string username;
  std::string passwordFile;
  std::string passwordEnv;
  std::string metricsFile;
  std::string luaMetricsFile;
  std::string caFile;
  bool nolua = false;
  bool passwordInline = false;  // a "password" key, whatever its value
  // Optional, so that a key left out, which takes the default, differs from a written 0, which is
  // out of range.
  std::optional<std::int64_t> concurrency;
  zavrik_upnp::DescriptionNames descriptions;  // the defaults until the file sets them
};

// The file as decoded, before any check of names or values. The defaults must be in place before
// decoding starts, because the "targets" handler copies them into each entry.
struct TargetsDocument {
  zavrik_upnp::DescriptionNames descriptions;  // every entry's defaults
  // Separates a missing or null "targets", which is an error, from an empty object, which gives an
  // empty list.
  bool has_targets = false;
  std::vector<std::pair<std::string, TargetEntry>> targets;  // file order
};

const ObjectFields<TargetEntry>& TargetFields() {
  static const auto fields =
      ObjectFields<TargetEntry>()
          .Field("gatewayUrl", &TargetEntry::gatewayUrl)
          .Field("gatewayLuaUrl", &TargetEntry::gatewayLuaUrl)
          .Field("username", &TargetEntry::username)
          .Field("passwordFile", &TargetEntry::passwordFile)
          .Field("passwordEnv", &TargetEntry::passwordEnv)
          .Field("metricsFile", &TargetEntry::metricsFile)
          .Field("luaMetricsFile", &TargetEntry::luaMetricsFile)
          .Field("nolua", &TargetEntry::nolua)
          .Add("igdDescription",
               [](const boost::json::value& v, TargetEntry& out) { return util::json::Decode(v, out.descriptions.gateway); })
          .Add("tr64Description",
               [](const boost::json::value& v, TargetEntry& out) { return util::json::Decode(v, out.descriptions.tr64); })
          .Field("caFile", &TargetEntry::caFile)
          .Add("concurrency",
               [](const boost::json::value& v, TargetEntry& out) { return util::json::Decode(v, out.concurrency.emplace()); })
          .Add("password", [](const boost::json::value&, TargetEntry& out) -> util::Status {
            // The value is not looked at. The flag makes ReadPassword refuse the target later,
            // even when passwordFile or passwordEnv is set as well.
            out.passwordInline = true;
            return {};
          });
  return fields;
}

const ObjectFields<TargetsDocument>& DocumentFields() {
  static const auto fields = ObjectFields<TargetsDocument>().Add(
      "targets", [](const boost::json::value& v, TargetsDocument& out) -> util::Status {
        // Null counts as absent: has_targets stays false, and DecodeTargets reports the missing
        // object.
        if (v.is_null()) return {};
        const boost::json::object* targets = v.if_object();
        if (targets == nullptr) return util::Fail("expected object, got " + std::string(util::json::KindName(v)));
        out.has_targets = true;
        for (const auto& [name, value] : *targets) {
          TargetEntry entry;
          // Copied before the entry is decoded, so an absent key keeps the default while a written
          // "" replaces it. Filling in afterwards, as is done for metricsFile, could not tell the
          // two apart.
          entry.descriptions = out.descriptions;
          if (auto st = TargetFields().Decode(value, entry); !st) {
            return std::unexpected(util::json::At(util::json::KeyStep(name), std::move(st.error())));
          }
          out.targets.emplace_back(std::string(name), std::move(entry));
        }
        return {};
      });
  return fields;
}

bool IsNameChar(char c) {
  // Plain ASCII ranges, independent of the locale. Bytes of a multi-byte UTF-8 character match
  // none of them, so such a name is refused.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == ':' || c == '/';
}

util::Status CheckName(std::string_view name) {
  if (name.empty()) return util::Fail("a target name is empty");
  // Checked before the characters, so that the message below can quote a whole name and still stay
  // short. 128 bytes pass; 129 fail, with only the first 32 shown.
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
  // The URL goes through RedactUrl before it is quoted, since a URL can carry a user name and
  // password. All three errors below start with this text.
  const std::string invalid = "invalid " + std::string(key) + " " + util::Quote(net::RedactUrl(url)) + ": ";
  util::Expected<std::string> host = net::ReferenceHost(url);
  if (!host) return util::Fail(invalid + host.error().message);
  if (!net::IsHttpUrl(url)) return util::Fail(invalid + "the scheme must be http or https");
  if (host->empty()) return util::Fail(invalid + "no host");
  return host;
}

// A password written in the file is refused first, then two sources at once. What is left is one
// source, or none, which gives an empty password and no error.
util::Expected<std::string> ReadPassword(const TargetEntry& entry, const EnvLookup& env) {
  if (entry.passwordInline) {
    return util::Fail(
        "a password is not written in the targets file: name a file that holds it (passwordFile) or an "
        "environment variable (passwordEnv)");
  }
  if (!entry.passwordFile.empty() && !entry.passwordEnv.empty()) {
    return util::Fail("passwordFile and passwordEnv are both set");
  }
  if (!entry.passwordEnv.empty()) {
    std::optional<std::string> value = env(entry.passwordEnv);
    // Only an unset variable is a fault; one that is set to an empty text gives an empty password.
    if (!value) return util::Fail("passwordEnv: environment variable " + util::Quote(entry.passwordEnv) + " is not set");
    return std::move(*value);
  }
  if (entry.passwordFile.empty()) return std::string();
  return ReadPasswordFile(entry.passwordFile);  // as -password-file reads it
}

// Takes the name and the entry by value, because their strings are moved into the result. The
// password file or variable is read here too, so this check depends on more than the JSON text.
util::Expected<TargetConfig> CheckTarget(std::string name, TargetEntry entry, const EnvLookup& env,
                                         const TargetDefaults& defaults) {
  // Returned without the "target NAME" prefix, since the messages of CheckName already speak of
  // the name.
  if (auto st = CheckName(name); !st) return std::unexpected(st.error());
  const auto failed = [&](const util::Error& e) { return util::Fail("target " + util::Quote(name) + ": " + e.message); };

  TargetConfig t;
  util::Expected<std::string> gateway = CheckBaseUrl("gatewayUrl", entry.gatewayUrl);
  if (!gateway) return failed(gateway.error());
  // CheckBaseUrl returns the host, which is kept for the label; for the Lua URL below only its
  // verdict is used.
  t.gateway = std::move(*gateway);
  t.nolua = entry.nolua;
  // With nolua the Lua URL is neither checked nor copied, so a bad one in the file does no harm
  // and the field stays empty.
  if (!t.nolua) {
    if (auto lua = CheckBaseUrl("gatewayLuaUrl", entry.gatewayLuaUrl); !lua) return failed(lua.error());
    t.gatewayLuaUrl = std::move(entry.gatewayLuaUrl);
  }
  util::Expected<std::string> password = ReadPassword(entry, env);
  if (!password) return failed(password.error());
  for (const auto& [key, value] : {std::pair{"igdDescription", &entry.descriptions.gateway},
                                   {"tr64Description", &entry.descriptions.tr64}}) {
    if (util::Status st = zavrik_upnp::CheckDescriptionName(*value); !st) {
      return failed(util::Error{std::string("invalid ") + key + " " + util::Quote(*value) + ": " + st.error().message});
    }
  }
  // One empty name means that this description is not loaded; with both empty there would be
  // nothing to load. The names may come from the defaults as well as from the entry.
  if (entry.descriptions.gateway.empty() && entry.descriptions.tr64.empty()) {
    return failed(util::Error{"igdDescription and tr64Description are both empty"});
  }

  t.name = std::move(name);
  t.gatewayUrl = std::move(entry.gatewayUrl);
  t.username = std::move(entry.username);
  t.password = std::move(*password);
  t.metricsFile = entry.metricsFile.empty() ? defaults.metricsFile : std::move(entry.metricsFile);
  t.luaMetricsFile = entry.luaMetricsFile.empty() ? defaults.luaMetricsFile : std::move(entry.luaMetricsFile);
  t.descriptions = std::move(entry.descriptions);
  t.caFile = std::move(entry.caFile);
  // The default is taken as given; the range check below applies only to a number written in the
  // file.
  t.concurrency = defaults.concurrency;
  if (entry.concurrency) {
    if (*entry.concurrency < 1 || *entry.concurrency > static_cast<std::int64_t>(kMaxConcurrency)) {
      return failed(util::Error{"concurrency " + std::to_string(*entry.concurrency) + " is not from 1 to " +
                                std::to_string(kMaxConcurrency)});
    }
    // The range holds by now, so the change from signed to unsigned cannot wrap.
    t.concurrency = static_cast<std::size_t>(*entry.concurrency);
  }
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
  // Has to come before Decode, which copies these names into the entries as it meets them.
  document.descriptions = defaults.descriptions;
  if (auto st = util::json::Shown(DocumentFields().Decode(*doc, document)); !st) return std::unexpected(st.error());
  // Without it every key would be ignored: a file of targets that forgot
  // the wrapper would name none.
  if (!document.has_targets) return util::Fail("no \"targets\" object");
  // Counted before any target is checked, so a file over the limit causes no password file to be
  // read.
  if (document.targets.size() > kMaxTargets) {
    return util::Fail(std::to_string(document.targets.size()) + " targets, more than " + std::to_string(kMaxTargets));
  }

  std::vector<TargetConfig> targets;
  targets.reserve(document.targets.size());
  for (auto& [name, entry] : document.targets) {
    // Moves name and entry out of document, which is not used again after this loop.
    util::Expected<TargetConfig> t = CheckTarget(std::move(name), std::move(entry), env, defaults);
    if (!t) return std::unexpected(std::move(t.error()));
    targets.push_back(std::move(*t));
  }
  return targets;
}

// Adds the context that DecodeTargets leaves out: one prefix for a file that cannot be read,
// another, with the path, for contents that are refused.
util::Expected<std::vector<TargetConfig>> ReadTargetsFile(const std::string& path, const EnvLookup& env,
                                                          const TargetDefaults& defaults) {
  util::Expected<std::string> text = util::ReadFile(path, kMaxDefinitionFileBytes);
  if (!text) return util::Fail("error reading targets file: " + text.error().message);
  util::Expected<std::vector<TargetConfig>> targets = DecodeTargets(*text, env, defaults);
  if (!targets) return util::Fail("error in targets file " + path + ": " + targets.error().message);
  return targets;
}

}  // namespace exporter
