/*
 * Turns a YAML file into a WebConfig, or into the error of the first problem found; a partly
 * filled configuration is never returned. Read counts the documents, loads the tree, checks the
 * top-level keys and hands the two sections, both optional, to Tls and Users. Files named in the
 * TLS section are read on the spot, so the result holds their contents and not their paths. Checks
 * on single values come first, checks on how they combine last.
 */
#include "net/web_config.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "net/certificates.h"
#include "util/file.h"
#include "util/quote.h"

namespace net {
namespace {

// Files a web configuration names are small; a larger one is a mistake,
// not something to read into memory.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

// Counts documents and ignores what they hold.
struct DocumentCounter final : YAML::EventHandler {
  // These are pure virtual in YAML::EventHandler, so they need bodies though nothing is recorded;
  // the count itself is kept by the loop in Read.
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// yaml-cpp's parser can hand out documents for ever without reading on (a
// file that starts with ","): counting stops here, and YAML::LoadAll, which
// would collect them all, is not used.
constexpr int kMaxDocuments = 16;

// One row pairs the spelling in the file with its value. Choice reads the tables forwards, NameOf
// reads the ClientAuth one backwards.
template <class Enum>
struct Named {
  std::string_view name;
  Enum value;
};

// Spellings match exactly, letter case included. The order here is also the order in which an
// error lists them.
constexpr std::array<Named<ClientAuth>, 4> kClientAuthTypes = {{
    {"NoClientCert", ClientAuth::kNoClientCert},
    {"RequireAnyClientCert", ClientAuth::kRequireAnyClientCert},
    {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
}};

// Written without a dot: "TLS1.2" is refused with the hint "TLS12 or TLS13".
constexpr std::array<Named<TlsVersion>, 2> kVersions = {{
    {"TLS12", TlsVersion::kTls12},
    {"TLS13", TlsVersion::kTls13},
}};

// Empty only for a value without a row in the table; a new ClientAuth value needs one, or the
// error in Tls would lack its name.
std::string NameOf(ClientAuth type) {
  for (const auto& c : kClientAuthTypes) {
    if (c.value == type) return std::string(c.name);
  }
  return {};
}

// Reading of one file, with errors that name it and the key at fault.
class Reader {
 public:
  // dir_ is computed from the member path_, because the parameter has been moved from by then. For
  // a bare "web.yml" dir_ is empty, and relative names stay relative to the working directory.
  explicit Reader(std::string path) : path_(std::move(path)), dir_(std::filesystem::path(path_).parent_path()) {}

  util::Expected<WebConfig> Read() {
    auto text = util::ReadFile(path_, kMaxFileBytes);
    if (!text) return std::unexpected(text.error());
    YAML::Node root;
    try {
      // A second document would be read by nobody: what it asks for (users
      // after a "---" line, say) must not be dropped without a word.
      std::istringstream in(*text);
      YAML::Parser parser(in);
      DocumentCounter counter;
      int documents = 0;
      while (documents < kMaxDocuments && parser.HandleNextDocument(counter)) ++documents;
      // At the limit the loop cannot tell sixteen documents from an endless supply, so this
      // message gives no number.
      if (documents == kMaxDocuments) return Fail("yaml: does not read as one YAML document");
      if (documents > 1) {
        return Fail("holds " + std::to_string(documents) + " YAML documents (\"---\" lines); put every key into one");
      }
      root = YAML::Load(*text);
    } catch (const YAML::Exception& e) {
      if (e.mark.is_null()) return Fail("yaml: " + util::OutsideText(e.msg));
      return Fail("yaml: line " + std::to_string(e.mark.line + 1) + ", column " + std::to_string(e.mark.column + 1) +
                  ": " + util::OutsideText(e.msg));
    } catch (const std::exception& e) {
      return Fail("yaml: " + util::OutsideText(e.what()));
    }
    WebConfig config;
    if (root.IsNull()) return config;  // an empty file: plain HTTP, nobody asked for credentials
    if (!root.IsMap()) return Fail("the file must hold a mapping of keys");
    // Checked before either section is looked up: a misspelled section name is then an error,
    // where it would otherwise look like an absent section and mean plain HTTP or no
    // authentication.
    auto keys = Keys(root, "", {"tls_server_config", "basic_auth_users"});
    if (!keys) return std::unexpected(keys.error());
    // A key with no value still counts as present: a bare "tls_server_config:" is a null node,
    // which Tls refuses because it is not a mapping.
    if (root["tls_server_config"]) {
      auto tls = Tls(root["tls_server_config"]);
      if (!tls) return std::unexpected(tls.error());
      config.tls = std::move(*tls);
    }
    if (root["basic_auth_users"]) {
      auto users = Users(root["basic_auth_users"]);
      if (!users) return std::unexpected(users.error());
      config.users = std::move(*users);
    }
    return config;
  }

 private:
  std::unexpected<util::Error> Fail(std::string reason) const { return util::Fail(path_ + ": " + reason); }
  // Gives "path: key: reason". Returning std::unexpected lets the same helper serve every result
  // type in this class.
  std::unexpected<util::Error> Fail(std::string_view key, std::string reason) const {
    return Fail(std::string(key) + ": " + reason);
  }

  // Every key of map must be a known one, and given once.
  util::Status Keys(const YAML::Node& map, std::string_view prefix, std::initializer_list<std::string_view> known) const {
    // Iterating yields both entries of a repeated key, while a lookup by name returns just one;
    // without this set the other would be ignored silently.
    std::set<std::string, std::less<>> seen;
    for (const auto& entry : map) {
      if (!entry.first.IsScalar()) return Fail(std::string(prefix) + "<key>", "a key must be a plain text");
      const std::string key = entry.first.Scalar();
      // For messages only, such as "tls_server_config.cert"; the comparisons below use the key as
      // written.
      const std::string dotted = std::string(prefix) + util::OutsideText(key);
      if (std::find(known.begin(), known.end(), key) == known.end()) return Fail(dotted, "unknown key");
      if (!seen.insert(key).second) return Fail(dotted, "given twice");
    }
    return {};
  }

  // Numbers and booleans are scalars too, so 12 is read as "12". A missing value is null and
  // refused, but a quoted empty text passes, which is why File tests for it.
  util::Expected<std::string> Text(const YAML::Node& node, std::string_view key) const {
    if (!node.IsScalar()) return Fail(key, "must be a text");
    return node.Scalar();
  }

  template <class Enum, std::size_t N>
  util::Expected<Enum> Choice(const YAML::Node& node, std::string_view key,
                              const std::array<Named<Enum>, N>& choices) const {
    auto text = Text(node, key);
    if (!text) return std::unexpected(text.error());
    std::string names;
    // The list of names grows during the search, so it is complete exactly when nothing matched.
    // Two choices read "A or B", four read "A, B, C or D".
    for (std::size_t i = 0; i < N; ++i) {
      if (choices[i].name == *text) return choices[i].value;
      names += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(choices[i].name);
    }
    return Fail(key, "unknown value " + util::Quote(*text) + " (" + names + ")");
  }

  // The content of the file that key names, relative to the configuration's folder.
  util::Expected<std::string> File(const YAML::Node& node, std::string_view key) const {
    auto name = Text(node, key);
    if (!name) return std::unexpected(name.error());
    if (name->empty()) return Fail(key, "must name a file");
    std::filesystem::path file(*name);
    // With the configuration at "/etc/x/web.yml", "tls/a.pem" becomes "/etc/x/tls/a.pem"; an
    // absolute name is used as it stands.
    if (file.is_relative()) file = dir_ / file;
    auto content = util::ReadFile(file.string(), kMaxFileBytes);
    if (!content) return Fail(key, content.error().message);
    return content;
  }

  util::Expected<std::string> Certificates(const YAML::Node& node, std::string_view key) const {
    auto pem = File(node, key);
    if (!pem) return pem;
    // The count is dropped: only whether CountPemCertificates accepts the content matters here.
    if (auto count = CountPemCertificates(*pem); !count) return Fail(key, count.error().message);
    return pem;
  }

  util::Expected<TlsServerConfig> Tls(const YAML::Node& node) const {
    constexpr std::string_view kSection = "tls_server_config";
    if (!node.IsMap()) return Fail(kSection, "must be a mapping of keys");
    if (auto st = Keys(node, "tls_server_config.",
                       {"cert_file", "key_file", "client_auth_type", "client_ca_file", "min_version"});
        !st) {
      return std::unexpected(st.error());
    }
    // Both required keys are looked for before any file is read, so a missing key is reported
    // ahead of an unreadable file.
    if (!node["cert_file"]) return Fail("tls_server_config.cert_file", "missing (the server's certificate)");
    if (!node["key_file"]) return Fail("tls_server_config.key_file", "missing (the certificate's private key)");
    TlsServerConfig tls;
    auto cert = Certificates(node["cert_file"], "tls_server_config.cert_file");
    if (!cert) return std::unexpected(cert.error());
    tls.cert_pem = std::move(*cert);
    auto key = File(node["key_file"], "tls_server_config.key_file");
    if (!key) return std::unexpected(key.error());
    tls.key_pem = std::move(*key);
    // A pair that CheckKeyPair refuses is reported under key_file, whichever of the two files is
    // the wrong one.
    if (auto st = CheckKeyPair(tls.cert_pem, tls.key_pem); !st) {
      return Fail("tls_server_config.key_file", st.error().message);
    }
    // Without this key or min_version, the defaults of TlsServerConfig stay: no client
    // certificate, and TLS 1.2 as the lowest version.
    if (node["client_auth_type"]) {
      auto type = Choice<ClientAuth>(node["client_auth_type"], "tls_server_config.client_auth_type", kClientAuthTypes);
      if (!type) return std::unexpected(type.error());
      tls.client_auth = *type;
    }
    if (node["client_ca_file"]) {
      auto ca = Certificates(node["client_ca_file"], "tls_server_config.client_ca_file");
      if (!ca) return std::unexpected(ca.error());
      tls.client_ca_pem = std::move(*ca);
    }
    if (node["min_version"]) {
      auto version = Choice<TlsVersion>(node["min_version"], "tls_server_config.min_version", kVersions);
      if (!version) return std::unexpected(version.error());
      tls.min_version = *version;
    }
    // The two policies that check a certificate against the client CAs. RequireAnyClientCert is
    // not among them and passes both checks below with or without a CA file.
    const bool verifies = tls.client_auth == ClientAuth::kVerifyClientCertIfGiven ||
                          tls.client_auth == ClientAuth::kRequireAndVerifyClientCert;
    if (verifies && tls.client_ca_pem.empty()) {
      return Fail("tls_server_config.client_ca_file",
                  "missing (client_auth_type " + NameOf(tls.client_auth) + " verifies client certificates against it)");
    }
    // Also reached when client_auth_type is left out, since NoClientCert is the default: a
    // client_ca_file on its own is refused instead of having no effect.
    if (tls.client_auth == ClientAuth::kNoClientCert && !tls.client_ca_pem.empty()) {
      return Fail("tls_server_config.client_auth_type",
                  "NoClientCert asks for no client certificate, but client_ca_file is set");
    }
    return tls;
  }

  util::Expected<std::vector<BasicAuth::User>> Users(const YAML::Node& node) const {
    constexpr std::string_view kSection = "basic_auth_users";
    if (!node.IsMap()) return Fail(kSection, "must be a mapping of user names to bcrypt hashes");
    // The key asks for authentication: without a user it would be off.
    if (node.size() == 0) return Fail(kSection, "no user; remove the key to serve without authentication");
    std::vector<BasicAuth::User> users;
    std::set<std::string, std::less<>> seen;
    for (const auto& entry : node) {
      if (!entry.first.IsScalar()) return Fail(kSection, "a user name must be a plain text");
      const std::string name = entry.first.Scalar();
      const std::string key = "basic_auth_users." + name;
      // A refused name is shown quoted; the plain form in key is used only once CheckUserName has
      // accepted the name.
      if (auto st = CheckUserName(name); !st) return Fail("basic_auth_users." + util::Quote(name), st.error().message);
      // Names are compared exactly, so "Ann" and "ann" are two users.
      if (!seen.insert(name).second) return Fail(key, "given twice");
      if (!entry.second.IsScalar()) return Fail(key, "must be a bcrypt hash");
      if (auto st = CheckBcryptHash(entry.second.Scalar()); !st) return Fail(key, st.error().message);
      users.push_back({name, entry.second.Scalar()});
    }
    return users;
  }

  std::string path_;
  // Must stay declared after path_: members are initialized in this order, and the constructor
  // derives dir_ from path_.
  std::filesystem::path dir_;
};

}  // namespace

// Each call uses a new Reader and keeps nothing, so reading the same path again picks up changed
// files.
util::Expected<WebConfig> ReadWebConfig(const std::string& path) { return Reader(path).Read(); }

}  // namespace net
