// The files named by options beside the definition files, read once at
// start: the router's password, the certificates the router's https
// certificate is verified against, and the web configuration of /metrics.
// Each error is one line with a fixed prefix; none quotes a secret.
#pragma once

#include <string>
#include <string_view>

#include "net/http_client.h"
#include "net/http_server.h"
#include "util/error.h"

namespace exporter {

// The file's content with one trailing line end ("\n" or "\r\n") removed,
// so that a file written by an editor or "echo" holds the password as
// typed. "error reading password file: <reason>".
util::Expected<std::string> ReadPasswordFile(const std::string& path);

// "error reading gateway CA file: <reason>".
util::Expected<net::HttpClientOptions> ReadGatewayCaFile(const std::string& path);

// TLS and basic authentication of the server, challenges naming realm.
// "error reading web config file: <file>: <key>: <reason>".
util::Expected<net::HttpServerOptions> ReadWebConfigFile(const std::string& path, std::string_view realm);

}  // namespace exporter
