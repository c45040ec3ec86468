#include "net/web_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "net/bcrypt_hash.h"
#include "net/test_pki.h"

namespace net {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class WebConfigTest : public ::testing::Test {
 protected:
  WebConfigTest() {
    char tmpl[] = "/tmp/zx_webconfig_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    Write("server.crt", pki_.server.cert);
    Write("server.key", pki_.server.key);
    Write("ca.crt", pki_.ca.cert);
    Write("other.key", pki_.client.key);
    Write("empty.crt", "");
  }
  ~WebConfigTest() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
  util::Expected<WebConfig> Read(const std::string& yaml) {
    Write("web.yml", yaml);
    return ReadWebConfig(dir_ + "/web.yml");
  }

  testing_tls::TestPki pki_;
  std::string dir_;
  const std::string hash_ = testing_auth::BcryptHash("s3cret");
};

TEST_F(WebConfigTest, ReadsTlsAndUsers) {
  // Relative file names are taken from the file's folder, not the working directory.
  auto config = Read("# scraped from elsewhere\n"
                     "tls_server_config:\n"
                     "  cert_file: server.crt\n"
                     "  key_file: " + dir_ + "/server.key\n"
                     "  client_auth_type: RequireAndVerifyClientCert\n"
                     "  client_ca_file: ca.crt\n"
                     "  min_version: TLS13\n"
                     "basic_auth_users:\n"
                     "  prometheus: " + hash_ + "\n"
                     "  \"second user\": '" + hash_ + "'\n");
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_TRUE(config->tls);
  EXPECT_EQ(config->tls->cert_pem, pki_.server.cert);
  EXPECT_EQ(config->tls->key_pem, pki_.server.key);
  EXPECT_EQ(config->tls->client_ca_pem, pki_.ca.cert);
  EXPECT_EQ(config->tls->client_auth, ClientAuth::kRequireAndVerifyClientCert);
  EXPECT_EQ(config->tls->min_version, TlsVersion::kTls13);
  ASSERT_EQ(config->users.size(), 2u);
  EXPECT_EQ(config->users[0].name, "prometheus");
  EXPECT_EQ(config->users[0].hash, hash_);
  EXPECT_EQ(config->users[1].name, "second user");

  auto defaults = Read("tls_server_config: {cert_file: server.crt, key_file: server.key}\n");
  ASSERT_TRUE(defaults) << defaults.error().message;
  EXPECT_EQ(defaults->tls->client_auth, ClientAuth::kNoClientCert);
  EXPECT_EQ(defaults->tls->min_version, TlsVersion::kTls12);
  EXPECT_TRUE(defaults->users.empty());

  for (const char* nothing : {"", "# nothing\n", "---\n", "---\n...\n"}) {
    auto plain = Read(nothing);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_FALSE(plain->tls);
    EXPECT_TRUE(plain->users.empty());
  }
}

TEST_F(WebConfigTest, MalformedFilesNameFileAndKey) {
  const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
  struct Case {
    std::string yaml;
    std::string error;  // after "<dir>/web.yml: "; a trailing "*" matches any rest
  } cases[] = {
      {"tls_server_config: [\n", "yaml: line 2, column 1: end of sequence flow not found"},
      {"- tls_server_config\n", "the file must hold a mapping of keys"},
      {"http_server_config: {http2: true}\n", "http_server_config: unknown key"},
      {"tls_server_config: {}\ntls_server_config: {}\n", "tls_server_config: given twice"},
      {"tls_server_config: server.crt\n", "tls_server_config: must be a mapping of keys"},
      {"tls_server_config:\n", "tls_server_config: must be a mapping of keys"},
      {tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n", "tls_server_config.cipher_suites: unknown key"},
      {"tls_server_config: {key_file: server.key}\n", "tls_server_config.cert_file: missing (the server's certificate)"},
      {"tls_server_config: {cert_file: server.crt}\n",
       "tls_server_config.key_file: missing (the certificate's private key)"},
      {"tls_server_config: {cert_file: nope.crt, key_file: server.key}\n",
       "tls_server_config.cert_file: open " + dir_ + "/nope.crt: No such file or directory"},
      {"tls_server_config: {cert_file: '', key_file: server.key}\n", "tls_server_config.cert_file: must name a file"},
      {"tls_server_config: {cert_file: [a], key_file: server.key}\n", "tls_server_config.cert_file: must be a text"},
      {"tls_server_config: {cert_file: empty.crt, key_file: server.key}\n",
       "tls_server_config.cert_file: no PEM certificate in it"},
      {"tls_server_config: {cert_file: server.key, key_file: server.key}\n",
       "tls_server_config.cert_file: no PEM certificate in it"},
      {"tls_server_config: {cert_file: server.crt, key_file: other.key}\n",
       "tls_server_config.key_file: the private key does not belong to the certificate"},
      {"tls_server_config: {cert_file: server.crt, key_file: server.crt}\n",
       "tls_server_config.key_file: cannot use the certificate and private key: *"},
      {tls + "  client_auth_type: Sometimes\n",
       "tls_server_config.client_auth_type: unknown value \"Sometimes\" (NoClientCert, RequireAnyClientCert, "
       "VerifyClientCertIfGiven or RequireAndVerifyClientCert)"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       "tls_server_config.client_ca_file: missing (client_auth_type RequireAndVerifyClientCert verifies client "
       "certificates against it)"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n",
       "tls_server_config.client_ca_file: missing (client_auth_type VerifyClientCertIfGiven verifies client "
       "certificates against it)"},
      {tls + "  client_ca_file: ca.crt\n",
       "tls_server_config.client_auth_type: NoClientCert asks for no client certificate, but client_ca_file is set"},
      {tls + "  client_auth_type: RequireAnyClientCert\n  client_ca_file: empty.crt\n",
       "tls_server_config.client_ca_file: no PEM certificate in it"},
      {tls + "  min_version: TLS11\n", "tls_server_config.min_version: unknown value \"TLS11\" (TLS12 or TLS13)"},
      {tls + "  min_version: {TLS: 13}\n", "tls_server_config.min_version: must be a text"},
      {"basic_auth_users: [prometheus]\n", "basic_auth_users: must be a mapping of user names to bcrypt hashes"},
      {"basic_auth_users:\n  prometheus: s3cret\n",
       "basic_auth_users.prometheus: not a bcrypt hash (one beginning with $2a$, $2b$ or $2y$)"},
      {"basic_auth_users:\n  prometheus: [" + hash_ + "]\n", "basic_auth_users.prometheus: must be a bcrypt hash"},
      {"basic_auth_users:\n  prometheus: " + hash_ + "\n  prometheus: " + hash_ + "\n",
       "basic_auth_users.prometheus: given twice"},
      {"basic_auth_users:\n  \"a:b\": " + hash_ + "\n", "basic_auth_users.\"a:b\": a user name cannot hold \":\""},
      {"basic_auth_users:\n  \"\": " + hash_ + "\n", "basic_auth_users.\"\": a user name must not be empty"},
      {"basic_auth_users:\n  prometheus: $2b$15" + hash_.substr(6) + "\n",
       "basic_auth_users.prometheus: bcrypt cost 15 is outside 4 to 14 (each check at a higher cost would hold a core "
       "for seconds)"},
      // Whatever asks for authentication but would leave it off is refused.
      {"basic_auth_users: {}\n", "basic_auth_users: no user; remove the key to serve without authentication"},
      {"basic_auth_users:\n", "basic_auth_users: must be a mapping of user names to bcrypt hashes"},
      {tls + "---\nbasic_auth_users:\n  prometheus: " + hash_ + "\n",
       "holds 2 YAML documents (\"---\" lines); put every key into one"},
      {"---\n---\nbasic_auth_users:\n  prometheus: " + hash_ + "\n",
       "holds 2 YAML documents (\"---\" lines); put every key into one"},
      {tls + "...\n---\nbasic_auth_users:\n  prometheus: " + hash_ + "\n",
       "holds 2 YAML documents (\"---\" lines); put every key into one"},
      // yaml-cpp would hand out documents for ever without reading on.
      {",\n", "yaml: does not read as one YAML document"},
      {",x: 1\n", "yaml: does not read as one YAML document"},
      // What the file holds never breaks the line.
      {"\"http\\nserver\": 1\n", "http\\nserver: unknown key"},
      {"a: \"\\\x1f\"\n", "yaml: line 1, column 7: unknown escape character: \\x1f"},
  };
  for (const Case& c : cases) {
    auto config = Read(c.yaml);
    ASSERT_FALSE(config) << c.yaml;
    const std::string prefix = dir_ + "/web.yml: ";
    if (c.error.ends_with('*')) {
      EXPECT_THAT(config.error().message, ::testing::StartsWith(prefix + c.error.substr(0, c.error.size() - 1)))
          << c.yaml;
    } else {
      EXPECT_EQ(config.error().message, prefix + c.error) << c.yaml;
    }
    EXPECT_TRUE(std::none_of(config.error().message.begin(), config.error().message.end(),
                             [](unsigned char c) { return c < 0x20; }))
        << config.error().message;
    // Neither hashes nor keys are quoted.
    EXPECT_THAT(config.error().message, Not(HasSubstr(hash_.substr(7))));
    EXPECT_THAT(config.error().message, Not(HasSubstr("PRIVATE KEY")));
  }

  std::filesystem::remove(dir_ + "/web.yml");
  auto missing = ReadWebConfig(dir_ + "/web.yml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + dir_ + "/web.yml: No such file or directory");
  auto device = ReadWebConfig("/dev/zero");
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message, "open /dev/zero: not a regular file");
  std::ofstream(dir_ + "/web.yml").close();
  std::filesystem::resize_file(dir_ + "/web.yml", (std::uintmax_t{1} << 20) + 1);  // sparse
  auto endless = ReadWebConfig(dir_ + "/web.yml");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message, "read " + dir_ + "/web.yml: larger than 1 MiB");
}

}  // namespace
}  // namespace net
