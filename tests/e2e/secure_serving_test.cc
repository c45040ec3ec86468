// The exporter binary run the secure way: Prometheus scrapes it over TLS
// with a client certificate and basic authentication, the router password
// comes from a file, and a router that serves https with a self-signed
// certificate is trusted through -gateway-ca-file only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/child_process.h"
#include "e2e/prometheus_server.h"
#include "net/bcrypt_hash.h"
#include "net/test_pki.h"
#include "net/tls_front.h"
#include "router-sim/router_sim.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The tests log in as admin through --username, and the fixture writes s3cret to the password
// file, so a change here has to be made in those places too.
router_sim::Options Account() {
  router_sim::Options o;
  o.username = "admin";
  o.password = "s3cret";
  return o;
}

// Every ChildProcess is a local of a test body, so it is destroyed before the fixture's directory,
// which it runs in, and the router it asks.
class SecureServingTest : public ::testing::Test {
 protected:
  SecureServingTest() : sim_(Account()) {}
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kPrometheus)) << "install Debian's prometheus (scripts/install-deps.sh)";
    ASSERT_TRUE(sim_.Start());
    // No test passes an option for the metrics files: the exporter is started in this directory,
    // and they lie there under these names.
    for (const char* file : {"metrics.json", "metrics-lua.json"}) {
      WriteFile(dir_.path() / file, ReadFile(std::filesystem::path(ZX_SOURCE_DIR) / file));
    }
    // As a systemd credential or a container secret holds it.
    WriteFile(dir_.path() / "router-password", "s3cret\n");
  }

  // Waits for a line on the exporter's standard output holding part.
  static bool WaitForOutput(const ChildProcess& p, const std::string& part) {
    // The whole output so far is searched on each turn, so a line printed before the call counts
    // as well. Only the deadline ends an unsuccessful wait, even when the process has already
    // exited.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (p.Stdout().find(part) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  router_sim::RouterSim sim_;
  TempDir dir_;
  testing_tls::TestPki pki_;
};

TEST_F(SecureServingTest, PrometheusScrapesOverTlsWithBasicAuth) {
  // The web configuration names its files without a directory. server.crt and server.key exist
  // only under tls/, while the exporter runs one level above, so the names must resolve against
  // the configuration's own directory.
  std::filesystem::create_directories(dir_.path() / "tls");
  WriteFile(dir_.path() / "tls/server.crt", pki_.server.cert);
  WriteFile(dir_.path() / "tls/server.key", pki_.server.key);
  WriteFile(dir_.path() / "tls/ca.crt", pki_.ca.cert);
  WriteFile(dir_.path() / "tls/web.yml",
            "tls_server_config:\n"
            "  cert_file: server.crt\n"
            "  key_file: server.key\n"
            "  client_auth_type: RequireAndVerifyClientCert\n"
            "  client_ca_file: ca.crt\n"
            "basic_auth_users:\n"
            "  prometheus: " + testing_auth::BcryptHash("scrape-secret", "$2y$", 6) + "\n");
  // Copies for the clients: the scrape jobs and curl name these files relative to the upper
  // directory.
  WriteFile(dir_.path() / "ca.crt", pki_.ca.cert);
  WriteFile(dir_.path() / "client.crt", pki_.client.cert);
  WriteFile(dir_.path() / "client.key", pki_.client.key);

  const int port = FreePort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  ChildProcess exporter(ZX_EXPORTER_PATH,
                        {"--listen-address=" + address, "--gateway-url=" + sim_.BaseURL(),
                         "--gateway-luaurl=" + sim_.LuaURL(), "--username=admin", "--password-file=router-password",
                         "--web-config-file=tls/web.yml"},
                        dir_.path());
  // Prometheus must not start before the port is open: a refused connection would also give up = 0
  // and look like a rejected password.
  ASSERT_TRUE(WaitForPort(port, std::chrono::seconds(10))) << exporter.Stderr();

  // The jobs differ only in name and password. Both present the valid client certificate, so a
  // failed scrape of the intruder points to basic authentication and not to TLS.
  auto job = [&](const std::string& name, const std::string& password) {
    return "  - job_name: " + name +
           "\n    scheme: https\n"
           "    tls_config: {ca_file: ca.crt, cert_file: client.crt, key_file: client.key}\n"
           "    basic_auth: {username: prometheus, password: " + password + "}\n"
           "    static_configs:\n      - targets: ['" + address + "']\n";
  };
  PrometheusServer prometheus(dir_.path(), job("zavrik", "scrape-secret") + job("intruder", "wrong-secret"));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Prometheus stores up after a failed scrape too, so a non-empty answer for the intruder means
  // that it has been tried. Running out of time fails nothing here; the expectations below do.
  while (std::chrono::steady_clock::now() < end &&
         (prometheus.Query("gateway_uptime_seconds").empty() || prometheus.Query("up{job=\"intruder\"}").empty())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(prometheus.Query("up{job=\"zavrik\"}"), "1") << prometheus.Stderr();
  EXPECT_EQ(prometheus.Query("up{job=\"intruder\"}"), "0");
  // The router's values, read with the password from the file.
  EXPECT_EQ(prometheus.Query("gateway_dsl_sync_rate_bytes_per_second{direction=\"down\"}"), "31250000");
  EXPECT_EQ(prometheus.Query("gateway_energy_usage_ratio{name=\"DSL\"}"), "0.6");  // web interface
  EXPECT_EQ(prometheus.Query("zavrik_exporter_collectErrors"), "0");
  // Both jobs scrape the same target, so an accepted intruder would add a second series and make
  // the count 2.
  EXPECT_EQ(prometheus.Query("count(gateway_uptime_seconds)"), "1");  // only the right job has samples

  // The debug view sits behind the same TLS and basic authentication.
  for (const bool authenticated : {false, true}) {
    // With -w curl prints a line break and the status code after the body: "Unauthorized\n"
    // followed by "\n401" gives the text expected below.
    std::vector<std::string> args = {"-s", "--cacert", "ca.crt", "--cert", "client.crt", "--key", "client.key",
                                     "-w", "\n%{http_code}", "https://" + address + "/metrics?debug=true"};
    if (authenticated) args.insert(args.begin(), {"-u", "prometheus:scrape-secret"});
    ChildProcess curl("/usr/bin/curl", args, dir_.path());
    // Without -f curl ends with 0 on a 401 as well, so this checks the TLS exchange and the status
    // code is checked separately.
    EXPECT_EQ(curl.Wait(std::chrono::seconds(30)), 0) << curl.Stderr();
    const std::string out = curl.Stdout();
    if (authenticated) {
      EXPECT_THAT(out, ::testing::StartsWith("debug view of one collection pass of /metrics\n"));
      EXPECT_THAT(out, ::testing::EndsWith("\n200"));
    } else {
      EXPECT_EQ(out, "Unauthorized\n\n401");
    }
  }

  exporter.Kill();
  EXPECT_EQ(exporter.Stdout().substr(0, exporter.Stdout().find('\n')),
            "metrics available at https://" + address + "/metrics");
  // The wrong password counts too: a refused login must not put what the client sent into the
  // output.
  for (const char* secret : {"s3cret", "scrape-secret", "wrong-secret"}) {
    EXPECT_THAT(exporter.Stdout() + exporter.Stderr(), Not(HasSubstr(secret)));
  }
}

TEST_F(SecureServingTest, HttpsRouterIsTrustedThroughItsCertificateOnly) {
  // The exporter reaches the front by IP address, so the certificate has to carry that address as
  // a subject alternative name; the common name would not match.
  const testing_tls::Pem router = testing_tls::MakeCert({.common_name = "zavrik", .sans = "IP:127.0.0.1"});
  testing_tls::TlsFront front(sim_.Port(), router);
  WriteFile(dir_.path() / "router.crt", router.cert);
  // Both URLs lead through the TLS front, so descriptions, TR-064 calls and web interface pages
  // all depend on the same certificate.
  const std::vector<std::string> router_args = {"--gateway-url=" + front.BaseURL(),
                                                "--gateway-luaurl=" + front.BaseURL(), "--username=admin",
                                                "--password-file=router-password"};

  // Without the router's certificate the descriptions cannot be loaded,
  // and the line says why.
  std::vector<std::string> args = router_args;
  // Without --collect the exporter serves and does not end when loading fails, hence the wait for
  // a line instead of an exit status.
  args.push_back("--listen-address=127.0.0.1:" + std::to_string(FreePort()));
  ChildProcess untrusting(ZX_EXPORTER_PATH, args, dir_.path());
  EXPECT_TRUE(WaitForOutput(untrusting, "cannot load services: Get \"" + front.BaseURL() +
                                            "/igddesc.xml\": server certificate verification failed: The certificate "
                                            "is NOT trusted. The certificate issuer is unknown.\n"))
      << untrusting.Stdout();

  // Starting again from the common arguments drops --listen-address. With --collect the run makes
  // one pass and exits, so its status can be checked.
  args = router_args;
  args.insert(args.end(), {"--collect", "--gateway-ca-file=router.crt"});
  ChildProcess trusting(ZX_EXPORTER_PATH, args, dir_.path());
  ASSERT_EQ(trusting.Wait(std::chrono::seconds(60)), 0) << trusting.Stdout() << trusting.Stderr();
  const std::string out = trusting.Stdout();
  // The text format writes 31250000 as 3.125e+07, the same rate that the other test reads through
  // Prometheus.
  EXPECT_THAT(out, HasSubstr("gateway_dsl_sync_rate_bytes_per_second{direction=\"down\",gateway=\"127.0.0.1\"} 3.125e+07\n"));
  EXPECT_THAT(out, HasSubstr("gateway_energy_usage_ratio{gateway=\"127.0.0.1\",name=\"DSL\"} 0.6\n"));
  EXPECT_THAT(out, HasSubstr("zavrik_exporter_collectErrors 0\n"));
  EXPECT_THAT(out, Not(HasSubstr("certificate")));
}

}  // namespace
}  // namespace e2e
