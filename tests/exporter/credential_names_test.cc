/*
 * Checks that a message naming a file under the credentials directory gains the credential's name
 * and, when a source directory is set, the path it came from. Each row supplies a small
 * environment through Env, and the result must match the whole text.
 */
#include "exporter/credential_names.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace exporter {
namespace {

EnvLookup Env(std::map<std::string, std::string> vars) {
  // The function owns its map, so it can outlive the argument. An absent name gives nullopt, which
  // is distinct from a variable set to the empty string.
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(NameCredentials, PathsInTheCredentialsDirectoryNameTheCredentialAndItsSource) {
  const std::string dir = "/run/credentials/zavrik-exporter.service";
  // Two paths in one message, both to be annotated. The colon after "web.yml" ends the path and
  // stays behind the inserted parentheses.
  const std::string web = "error reading web config file: " + dir + "/web.yml: tls_server_config.cert_file: open " +
                          dir + "/tls.crt: No such file or directory";
  const struct {
    std::map<std::string, std::string> env;
    std::string message, named;
  } cases[] = {
      {{{"CREDENTIALS_DIRECTORY", dir}, {"CREDENTIALS_SOURCE", "/etc/zavrik-exporter"}}, web,
       "error reading web config file: " + dir +
           "/web.yml (credential web.yml, from /etc/zavrik-exporter/web.yml): tls_server_config.cert_file: open " +
           dir + "/tls.crt (credential tls.crt, from /etc/zavrik-exporter/tls.crt): No such file or directory"},
      // Trailing slashes; a path at the end of the message.
      {{{"CREDENTIALS_DIRECTORY", dir + "/"}, {"CREDENTIALS_SOURCE", "/etc/zavrik-exporter/"}},
       "the password file " + dir + "/router-password",
       "the password file " + dir + "/router-password (credential router-password, from " +
           "/etc/zavrik-exporter/router-password)"},
      {{{"CREDENTIALS_DIRECTORY", dir}}, "open " + dir + "/router-password: Permission denied",
       "open " + dir + "/router-password (credential router-password): Permission denied"},
      // Outside systemd, and paths elsewhere, stay as they are.
      {{}, web, web},
      {{{"CREDENTIALS_DIRECTORY", dir}}, "open /etc/zavrik-exporter/targets.json: Permission denied",
       "open /etc/zavrik-exporter/targets.json: Permission denied"},
      {{{"CREDENTIALS_DIRECTORY", dir}}, "open " + dir + "/: Is a directory", "open " + dir + "/: Is a directory"},
  };
  // The directory alone, as in "open <dir>/: Is a directory", names no credential and is left
  // unchanged.
  for (const auto& c : cases) EXPECT_EQ(NameCredentials(c.message, Env(c.env)), c.named);
}

}  // namespace
}  // namespace exporter
