// The web configuration file of the Prometheus exporters (YAML): TLS for
// the listening socket and HTTP basic authentication.
//
//   tls_server_config:
//     cert_file: server.crt          # required with tls_server_config
//     key_file: server.key           # required with tls_server_config
//     client_auth_type: RequireAndVerifyClientCert   # default NoClientCert
//     client_ca_file: clients-ca.crt # needed by the two verifying types
//     min_version: TLS13             # TLS12 (default) or TLS13
//   basic_auth_users:
//     prometheus: $2b$10$...         # user name: bcrypt hash
//
// Relative file names are taken from the configuration file's folder. The
// files it names are read along with it, once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/basic_auth.h"
#include "net/tls_server.h"
#include "util/error.h"

namespace net {

struct WebConfig {
  std::optional<TlsServerConfig> tls;   // none: plain HTTP
  std::vector<BasicAuth::User> users;   // empty: no authentication
};

// Reads, checks and completes the file at path. Every error is one line
// that names the file and, where one is at fault, the key (dotted, as
// "tls_server_config.min_version"); it quotes no password, hash or key.
util::Expected<WebConfig> ReadWebConfig(const std::string& path);

}  // namespace net
