// The web configuration file (YAML), read from a scratch folder that also
// holds a certificate, its key and a CA (made at start, as the tests make
// them), so that file names in the input can name them. Every error is one line naming the file; a configuration
// that reads has users with checkable hashes and TLS material that parses.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "fuzz_util.h"
#include "net/certificates.h"
#include "net/test_pki.h"
#include "net/web_config.h"

namespace {

// The files the input may name: a certificate with its key, a CA, a key of
// another certificate, an empty file.
const std::string& Dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/zx_web_config_fuzz_XXXXXX";
    std::string d = ::mkdtemp(tmpl);
    const testing_tls::TestPki pki;
    std::ofstream(d + "/server.crt") << pki.server.cert;
    std::ofstream(d + "/server.key") << pki.server.key;
    std::ofstream(d + "/ca.crt") << pki.ca.cert;
    std::ofstream(d + "/other.key") << pki.client.key;
    std::ofstream(d + "/empty.pem");
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = Dir() + "/web.yml";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const util::Expected<net::WebConfig> config = net::ReadWebConfig(path);
  if (!config) {
    const std::string& m = config.error().message;
    FUZZ_CHECK(m.find('\n') == std::string::npos, m);
    FUZZ_CHECK(m.starts_with(path + ": ") || m.starts_with("read " + path), m);
    return 0;
  }
  for (const net::BasicAuth::User& u : config->users) {
    FUZZ_CHECK(net::CheckUserName(u.name).has_value(), u.name);
    FUZZ_CHECK(net::CheckBcryptHash(u.hash).has_value(), u.hash);
  }
  if (config->tls) {
    FUZZ_CHECK(net::CountPemCertificates(config->tls->cert_pem).has_value(), "a server certificate that does not parse");
    FUZZ_CHECK(net::CheckKeyPair(config->tls->cert_pem, config->tls->key_pem).has_value(), "a key that does not fit");
  }
  return 0;
}
