/*
 * Turns three kinds of file into ready values: a password, the CA certificates for the HTTP
 * client, and the TLS and basic-auth settings for the HTTP server. The readers are independent and
 * share only Prefixed, which names the kind of file in front of the reason. Each returns either
 * the complete value or one error.
 */
#include "exporter/option_files.h"

#include <utility>

#include "net/certificates.h"
#include "net/web_config.h"
#include "util/file.h"

namespace exporter {
namespace {

// A password or a set of CA certificates is far smaller; a larger file is
// a mistake, not something to read into memory.
constexpr std::size_t kMaxPasswordBytes = 64 << 10;
constexpr std::size_t kMaxCaBytes = 4 << 20;

std::unexpected<util::Error> Prefixed(std::string_view prefix, const util::Error& e) {
  return util::Fail(std::string(prefix) + e.message);
}

}  // namespace

util::Expected<std::string> ReadPasswordFile(const std::string& path) {
  constexpr std::string_view kPrefix = "error reading password file: ";
  auto content = util::ReadFile(path, kMaxPasswordBytes);
  if (!content) return Prefixed(kPrefix, content.error());
  std::string& password = *content;
  // Drops one line ending at most: "abc\n\n" becomes "abc\n", and spaces stay part of the
  // password.
  if (password.ends_with("\r\n")) {
    password.resize(password.size() - 2);
  } else if (password.ends_with('\n')) {
    password.pop_back();
  }
  return std::move(password);
}

util::Expected<net::HttpClientOptions> ReadGatewayCaFile(const std::string& path) {
  constexpr std::string_view kPrefix = "error reading gateway CA file: ";
  auto pem = util::ReadFile(path, kMaxCaBytes);
  if (!pem) return Prefixed(kPrefix, pem.error());
  // The count itself is discarded; only its failure matters, and the client options receive the
  // PEM text as read.
  if (auto count = net::CountPemCertificates(*pem); !count) {
    return Prefixed(kPrefix, util::Error{path + ": " + count.error().message});
  }
  return net::HttpClientOptions{std::move(*pem)};
}

util::Expected<net::HttpServerOptions> ReadWebConfigFile(const std::string& path, std::string_view realm) {
  constexpr std::string_view kPrefix = "error reading web config file: ";
  auto config = net::ReadWebConfig(path);
  if (!config) return Prefixed(kPrefix, config.error());
  net::HttpServerOptions options;
  options.tls = std::move(config->tls);
  // Without users, basic_auth keeps its default, so a file that sets only TLS is accepted.
  if (!config->users.empty()) {
    auto auth = net::BasicAuth::Create(std::move(config->users), realm);
    if (!auth) return Prefixed(kPrefix, util::Error{path + ": basic_auth_users: " + auth.error().message});
    options.basic_auth = std::move(*auth);
  }
  return options;
}

}  // namespace exporter
