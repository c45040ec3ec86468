// SIGHUP through the real binary: the files are read again and a valid
// configuration replaces the old one, routers whose settings stayed keep
// their state (no description, login or cached result fetched again), a
// rotated password is used by the next scrape, basic authentication users
// change, and a faulty file keeps the old configuration whole after the
// line start-up writes for the same fault, with the reload gauges telling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "e2e/child_process.h"
#include "net/bcrypt_hash.h"
#include "net/raw_http.h"
#include "net/test_pki.h"
#include "net/tls_client.h"
#include "router-sim/router_sim.h"
#include "util/base64.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_http::RawConnection;

constexpr char kUptime[] = R"({"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo",
  "result":"UpTime","promDesc":{"fqName":"gateway_uptime_seconds","help":"up","varLabels":["gateway"]},
  "promType":"CounterValue","cacheEntryTTL":3600})";
constexpr char kHosts[] = R"({"service":"urn:dslforum-org:service:Hosts:1","action":"GetHostNumberOfEntries",
  "result":"HostNumberOfEntries","promDesc":{"fqName":"gateway_hosts","help":"hosts","varLabels":["gateway"]},
  "promType":"GaugeValue","cacheEntryTTL":3600})";
// A Lua value of the simulated router's web interface.
constexpr char kEnergy[] = "gateway_energy_usage_ratio{gateway=\"127.0.0.1\",name=\"DSL\"}";

router_sim::Options Account(std::string user, std::string password) {
  router_sim::Options o;
  o.username = std::move(user);
  o.password = std::move(password);
  return o;
}

// The value of the sample line that starts with name (with its labels, if
// any) and a blank; empty when there is none.
std::string Sample(const std::string& body, const std::string& name) {
  const std::size_t at = body.find("\n" + name + " ");
  if (at == std::string::npos) return "";
  const std::size_t start = at + name.size() + 2;
  return body.substr(start, body.find('\n', start) - start);
}

class ReloadTest : public ::testing::Test {
 protected:
  ReloadTest() : home_(Account("admin", "old-pw")), attic_(Account("alice", "attic-pw")) {}
  void SetUp() override {
    ASSERT_TRUE(home_.Start());
    ASSERT_TRUE(attic_.Start());
    WriteFile(dir_.path() / "metrics.json", std::string("[") + kUptime + "]");
    WriteFile(dir_.path() / "metrics-lua.json", ReadFile(std::filesystem::path(ZX_SOURCE_DIR) / "metrics-lua.json"));
    WriteFile(dir_.path() / "home.pw", "old-pw\n");
    WriteFile(dir_.path() / "attic.pw", "attic-pw\n");
    WriteFile(dir_.path() / "targets.json", R"({"targets": {
      "attic": {"gatewayUrl": ")" + attic_.BaseURL() + R"(", "username": "alice", "passwordFile": "attic.pw",
                "nolua": true}}})");
    WriteFile(dir_.path() / "web.yml", "# plain HTTP\n");
    // The routers speak plain HTTP: the CA file is read, not used.
    WriteFile(dir_.path() / "ca.crt", pki_.ca.cert);
  }

  std::vector<std::string> Args(int port) const {
    return {"-listen-address=127.0.0.1:" + std::to_string(port), "-gateway-url=" + home_.BaseURL(),
            "-gateway-luaurl=" + home_.LuaURL(), "-username=admin", "-password-file=home.pw",
            "-metrics-file=metrics.json", "-lua-metrics-file=metrics-lua.json", "-targets-file=targets.json",
            "-web-config-file=web.yml", "-gateway-ca-file=ca.crt"};
  }

  void Run(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    port_ = FreePort();
    if (args.empty()) args = Args(port_);
    args.front() = "-listen-address=127.0.0.1:" + std::to_string(port_);
    exporter_ = std::make_unique<ChildProcess>(ZX_EXPORTER_PATH, std::move(args), dir_.path(), std::move(env));
    ASSERT_TRUE(WaitForPort(port_, std::chrono::seconds(10))) << exporter_->Stderr();
  }

  testing_http::RawAnswer Get(const std::string& target) {
    RawConnection c(port_);
    return c.Exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + auth_ + "\r\n");
  }

  // The answer once it holds part (the router's descriptions loaded).
  testing_http::RawAnswer GetWith(const std::string& target, const std::string& part) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    testing_http::RawAnswer a;
    do {
      a = Get(target);
      if (a.body.find(part) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return a;
  }

  // SIGHUP, then the lines the exporter wrote until one holding part.
  std::string Reload(const std::string& part) {
    const std::size_t out = exporter_->Stdout().size(), err = exporter_->Stderr().size();
    EXPECT_EQ(::kill(exporter_->pid(), SIGHUP), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string lines;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      lines = exporter_->Stdout().substr(out) + exporter_->Stderr().substr(err);
    } while (lines.find(part) == std::string::npos && std::chrono::steady_clock::now() < end);
    EXPECT_THAT(lines, HasSubstr(part));
    return lines;
  }

  // Requests the router received other than its answers' SOAP calls: the
  // descriptions and the web interface's login.
  static int StateRequests(const router_sim::RouterSim& sim) {
    int n = 0;
    for (const auto& r : sim.Requests()) n += r.path.ends_with(".xml") || r.path == "/login_sid.lua";
    return n;
  }
  static int Calls(const router_sim::RouterSim& sim, std::string_view action) {
    int n = 0;
    for (const auto& r : sim.Requests()) {
      const std::string_view soap = r.Header("SOAPAction");
      n += soap.ends_with(action) && soap.substr(0, soap.size() - action.size()).ends_with('#');
    }
    return n;
  }

  router_sim::RouterSim home_, attic_;
  TempDir dir_;
  testing_tls::TestPki pki_;
  int port_ = 0;
  std::string auth_;  // an Authorization header line sent with every Get
  std::unique_ptr<ChildProcess> exporter_;
};

TEST_F(ReloadTest, NewDefinitionsApplyAndUnchangedRoutersKeepTheirState) {
  Run();
  const auto first = GetWith("/metrics", kEnergy);
  ASSERT_THAT(first.body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} "));
  EXPECT_EQ(Sample(first.body, "zavrik_exporter_config_last_reload_successful"), "1");
  const std::string started = Sample(first.body, "zavrik_exporter_config_last_reload_success_timestamp_seconds");
  ASSERT_THAT(GetWith("/probe?target=attic", "gateway_uptime_seconds{").body, HasSubstr("gateway_uptime_seconds{"));
  home_.ClearRequests();
  attic_.ClearRequests();

  WriteFile(dir_.path() / "metrics.json", std::string("[") + kUptime + "," + kHosts + "]");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later timestamp, in seconds
  EXPECT_EQ(Reload("configuration reloaded"), "configuration reloaded\n");

  const auto metrics = Get("/metrics");
  EXPECT_THAT(metrics.body, HasSubstr("\ngateway_hosts{gateway=\"127.0.0.1\"} "));
  EXPECT_THAT(metrics.body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} "));
  EXPECT_THAT(metrics.body, HasSubstr(kEnergy));
  EXPECT_EQ(Sample(metrics.body, "zavrik_exporter_collectErrors"), "0");
  EXPECT_EQ(Sample(metrics.body, "zavrik_exporter_config_last_reload_successful"), "1");
  EXPECT_GT(std::stod(Sample(metrics.body, "zavrik_exporter_config_last_reload_success_timestamp_seconds")),
            std::stod(started));
  const auto probe = Get("/probe?target=attic");
  EXPECT_THAT(probe.body, HasSubstr("\ngateway_hosts{gateway=\"127.0.0.1\"} "));
  // Only the new definition went to the routers.
  for (const router_sim::RouterSim* sim : {&home_, &attic_}) {
    EXPECT_EQ(StateRequests(*sim), 0);
    EXPECT_EQ(Calls(*sim, "GetInfo"), 0);
    EXPECT_EQ(Calls(*sim, "GetHostNumberOfEntries"), 1);
  }
  // The debug view reads the new definitions too.
  EXPECT_THAT(Get("/metrics?debug=true").body, HasSubstr("gateway_hosts: urn:dslforum-org:service:Hosts:1"));
  EXPECT_THAT(Get("/probe?target=attic&debug=true").body, HasSubstr("gateway_hosts: "));
}

// A target the file no longer names is no longer probed; a new one is
// loaded in the background and probed once its descriptions are in.
TEST_F(ReloadTest, TargetsComeAndGo) {
  Run();
  ASSERT_THAT(GetWith("/probe?target=attic", "gateway_uptime_seconds{").body, HasSubstr("gateway_uptime_seconds{"));
  WriteFile(dir_.path() / "targets.json", R"({"targets": {
    "garage": {"gatewayUrl": ")" + attic_.BaseURL() + R"(", "username": "alice", "passwordFile": "attic.pw",
               "nolua": true}}})");
  Reload("configuration reloaded");
  EXPECT_EQ(Get("/probe?target=attic").status, 400);
  const auto garage = GetWith("/probe?target=garage", "gateway_uptime_seconds{");
  EXPECT_EQ(garage.status, 200);
  EXPECT_THAT(garage.body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} "));
  EXPECT_THAT(exporter_->Stdout(), HasSubstr("target garage: services loaded\n"));
}

TEST_F(ReloadTest, RotatedPasswordIsUsedByTheNextScrapeAndNothingElseIsLost) {
  Run();
  ASSERT_THAT(GetWith("/metrics", kEnergy).body, HasSubstr("gateway_uptime_seconds{"));
  ASSERT_THAT(GetWith("/probe?target=attic", "gateway_uptime_seconds{").body, HasSubstr("gateway_uptime_seconds{"));

  home_.SetPassword("new-pw");
  WriteFile(dir_.path() / "home.pw", "new-pw\n");
  home_.ClearRequests();
  attic_.ClearRequests();
  Reload("configuration reloaded");

  // The main router starts afresh with the new password: TR-064 and the
  // web interface's login.
  const auto metrics = GetWith("/metrics", kEnergy);
  EXPECT_THAT(metrics.body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} "));
  EXPECT_EQ(Sample(metrics.body, "zavrik_exporter_collectErrors"), "0");
  EXPECT_EQ(Sample(metrics.body, "zavrik_exporter_luaCollectErrors"), "0");
  EXPECT_GT(StateRequests(home_), 0);
  // The target kept everything: its probe asks its router nothing.
  const auto probe = Get("/probe?target=attic");
  EXPECT_THAT(probe.body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} "));
  EXPECT_TRUE(attic_.Requests().empty());
  EXPECT_THAT(exporter_->Stdout() + exporter_->Stderr(), Not(HasSubstr("Unauthorized")));
}

TEST_F(ReloadTest, BasicAuthenticationUsersChangeForNewRequests) {
  WriteFile(dir_.path() / "web.yml", "basic_auth_users:\n  old: " + testing_auth::BcryptHash("old-secret") + "\n");
  Run();
  const auto header = [](const std::string& credentials) {
    return "Authorization: Basic " + util::Base64Encode(credentials) + "\r\n";
  };
  auth_ = header("old:old-secret");
  EXPECT_EQ(Get("/metrics").status, 200);

  WriteFile(dir_.path() / "web.yml", "basic_auth_users:\n  new: " + testing_auth::BcryptHash("new-secret") + "\n");
  Reload("configuration reloaded");
  EXPECT_EQ(Get("/metrics").status, 401);
  auth_ = header("new:new-secret");
  EXPECT_EQ(Get("/metrics").status, 200);

  WriteFile(dir_.path() / "web.yml", "# plain HTTP\n");
  Reload("configuration reloaded");
  auth_ = "";
  EXPECT_EQ(Get("/metrics").status, 200);
}

// Each fault: the line start-up writes for it, the old configuration
// served on, the gauge at 0 and its success time unchanged; the file put
// right, the next reload succeeds.
TEST_F(ReloadTest, FailedReloadKeepsTheOldConfigurationAndNamesTheFault) {
  WriteFile(dir_.path() / "server.crt", pki_.server.cert);
  WriteFile(dir_.path() / "server.key", pki_.server.key);
  struct Case {
    const char* file;
    std::string content;  // empty: the file is removed
    const char* part;     // of the line
  };
  const std::vector<Case> cases = {
      {"metrics.json", "[{", "error parsing JSON: incomplete JSON at line 1, column 3 (in metrics.json)"},
      {"metrics-lua.json", "{\"metrics\": 3}", "error parsing lua JSON: metrics: expected array, got number (in metrics-lua.json)"},
      // A name the registry refuses.
      {"metrics.json", R"([{"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo",
         "result":"UpTime","promDesc":{"fqName":"gateway uptime","help":"up"},"promType":"GaugeValue"}])",
       "gateway uptime"},  // the registry's line, with the file
      {"home.pw", "", "error reading password file"},
      {"ca.crt", "no certificate", "error reading gateway CA file"},
      {"attic.pw", "", "attic.pw"},
      {"targets.json", "{\"targets\": {\"attic\": {}}}", "error in targets file"},
      {"web.yml", "basic_auth_users:\n  x: plain\n", "error reading web config file: web.yml"},
      {"web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n",
       "error reading web config file: web.yml: tls_server_config: changed; a reload cannot apply it, restart the "
       "exporter to apply it"},
  };
  Run();
  // Both routers loaded: no other line comes between.
  ASSERT_THAT(GetWith("/metrics", kEnergy).body, HasSubstr("gateway_uptime_seconds{"));
  ASSERT_THAT(GetWith("/probe?target=attic", "gateway_uptime_seconds{").body, HasSubstr("gateway_uptime_seconds{"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.content);
    const std::string started =
        Sample(Get("/metrics").body, "zavrik_exporter_config_last_reload_success_timestamp_seconds");
    const std::filesystem::path path = dir_.path() / c.file;
    const std::string good = ReadFile(path);
    if (c.content.empty()) {
      std::filesystem::remove(path);
    } else {
      WriteFile(path, c.content);
    }
    const std::string lines = Reload(c.part);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    const auto metrics = Get("/metrics");
    EXPECT_THAT(metrics.body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} "));
    EXPECT_THAT(metrics.body, HasSubstr(kEnergy));
    EXPECT_EQ(Sample(metrics.body, "zavrik_exporter_config_last_reload_successful"), "0");
    EXPECT_EQ(Sample(metrics.body, "zavrik_exporter_config_last_reload_success_timestamp_seconds"), started);
    EXPECT_THAT(Get("/probe?target=attic").body, HasSubstr("gateway_uptime_seconds{"));

    // Start-up says the same of the same files (a TLS setting it takes),
    // only without the file where it names none.
    if (!std::string_view(c.part).ends_with("restart the exporter to apply it")) {
      const int port = FreePort();
      ChildProcess fresh(ZX_EXPORTER_PATH, Args(port), dir_.path());
      EXPECT_EQ(fresh.Wait(std::chrono::seconds(20)), 2);
      std::string line = lines;
      if (const std::size_t in = line.rfind(" (in "); in != std::string::npos) line.erase(in, line.size() - 1 - in);
      EXPECT_THAT(fresh.Stdout() + fresh.Stderr(), HasSubstr(line));
    }

    WriteFile(path, good);
    Reload("configuration reloaded");
    EXPECT_EQ(Sample(Get("/metrics").body, "zavrik_exporter_config_last_reload_successful"), "1");
  }
}

// A renewed certificate and key: a reload checks the pair as start-up does
// and serves it to new connections; any other TLS change still takes a
// restart. Which certificate is served shows by the CA a client must trust:
// A is issued by one CA, B by another.
TEST_F(ReloadTest, RenewedCertificateIsServedToNewConnections) {
  const testing_tls::Pem& a = pki_.server;
  const testing_tls::Pem b =
      testing_tls::MakeCert({.common_name = "127.0.0.1", .sans = "IP:127.0.0.1"}, &pki_.foreign_ca);
  const auto web = [&](const testing_tls::Pem& cert, const testing_tls::Pem& key, const std::string& more) {
    WriteFile(dir_.path() / "server.crt", cert.cert);
    WriteFile(dir_.path() / "server.key", key.key);
    WriteFile(dir_.path() / "web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n" + more);
  };
  web(a, a, "");
  Run();
  const auto fetch = [&](const testing_tls::Pem& ca, const std::string& target = "/metrics") {
    return testing_tls::Fetch("https://127.0.0.1:" + std::to_string(port_) + target, {.ca_pem = ca.cert});
  };
  ASSERT_EQ(fetch(pki_.ca).status, 200) << fetch(pki_.ca).error;
  // Both routers loaded: no other line comes between a reload's.
  for (const auto& [target, part] : {std::pair<std::string, std::string>{"/metrics", kEnergy},
                                     {"/probe?target=attic", "gateway_uptime_seconds{"}}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fetch(pki_.ca, target).body.find(part) == std::string::npos && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_THAT(fetch(pki_.ca, target).body, HasSubstr(part)) << target;
  }

  struct Case {
    const testing_tls::Pem* cert;
    const testing_tls::Pem* key;
    std::string more;  // further TLS settings
    std::string line;
    const testing_tls::Pem* served_by;  // the CA of the certificate served afterwards
    const char* gauge;
  };
  const std::vector<Case> cases = {
      {&b, &a, "", "error reading web config file: web.yml: tls_server_config.key_file: the private key does not "
                   "belong to the certificate\n", &pki_.ca, "0"},
      {&a, &a, "  min_version: TLS13\n", "error reading web config file: web.yml: tls_server_config: changed; a "
                                          "reload cannot apply it, restart the exporter to apply it\n", &pki_.ca, "0"},
      {&b, &b, "", "configuration reloaded\n", &pki_.foreign_ca, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    web(*c.cert, *c.key, c.more);
    EXPECT_EQ(Reload(c.line.substr(0, c.line.size() - 1)), c.line);
    const auto served = fetch(*c.served_by);
    EXPECT_EQ(served.status, 200) << served.error;
    EXPECT_EQ(Sample(served.body, "zavrik_exporter_config_last_reload_successful"), c.gauge);
    const testing_tls::Pem& other = c.served_by == &pki_.ca ? pki_.foreign_ca : pki_.ca;
    EXPECT_EQ(fetch(other).status, 0);
  }
}

// Under the unit the password and web.yml are credentials: systemd copies
// them into $CREDENTIALS_DIRECTORY (%d) at start only. systemctl reload
// (the unit's ExecReload=) reaches the exporter, which reads that copy
// again and keeps the router; a password rotated in /etc/zavrik-exporter
// takes a restart, which copies anew. The unit's own lines are used.
TEST_F(ReloadTest, UnderTheUnitsLayoutARotatedPasswordTakesARestart) {
  const std::string unit = ReadFile(std::filesystem::path(ZX_SOURCE_DIR) / "contrib/systemd/zavrik-exporter.service");
  const std::filesystem::path etc = dir_.path() / "etc", credentials = dir_.path() / "credentials";
  std::filesystem::create_directories(etc);
  WriteFile(etc / "router-password", "old-pw\n");
  const auto local = [&](std::string value) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"%d", credentials}, {"/etc/zavrik-exporter", etc}}) {
      if (value.starts_with(from)) value = to + value.substr(from.size());
    }
    return value;
  };
  std::vector<std::pair<std::string, std::string>> loads, defaults;  // id and source, id and value
  std::vector<std::string> env;
  std::string reload;
  std::istringstream lines(unit);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('='), colon = line.find(':');
    const std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (key == "LoadCredential") loads.emplace_back(value.substr(0, colon - eq - 1), local(value.substr(colon - eq)));
    if (key == "SetCredential") {
      defaults.emplace_back(value.substr(0, colon - eq - 1), std::regex_replace(value.substr(colon - eq), std::regex(R"(\\n)"), "\n"));
    }
    // The definition files come from the command line here.
    if (key == "Environment" && !value.starts_with("METRICS_FILE") && !value.starts_with("LUA_METRICS_FILE")) {
      const std::size_t at = value.find('=');
      env.push_back(value.substr(0, at + 1) + local(value.substr(at + 1)));
    }
    if (key == "ExecReload") reload = value;
  }
  ASSERT_THAT(reload, HasSubstr("$MAINPID"));
  ASSERT_EQ(env.size(), 3u) << ::testing::PrintToString(env);  // the password, web.yml, their source
  // What systemd does at start: a fresh copy of each credential.
  const auto start = [&] {
    std::filesystem::remove_all(credentials);
    std::filesystem::create_directories(credentials);
    for (const auto& [id, value] : defaults) WriteFile(credentials / id, value);
    for (const auto& [id, source] : loads) {
      if (std::filesystem::exists(source)) std::filesystem::copy_file(source, credentials / id, std::filesystem::copy_options::overwrite_existing);
    }
    std::vector<std::string> args = Args(0);
    std::erase_if(args, [](const std::string& a) { return a.starts_with("-password-file") || a.starts_with("-web-config-file"); });
    Run(args, env);
  };

  start();
  ASSERT_THAT(GetWith("/metrics", kEnergy).body, HasSubstr("gateway_uptime_seconds{"));
  home_.SetPassword("new-pw");
  WriteFile(etc / "router-password", "new-pw\n");
  home_.ClearRequests();
  const std::string command = std::regex_replace(reload, std::regex(R"(\$MAINPID)"), std::to_string(exporter_->pid()));
  const std::size_t before = exporter_->Stdout().size();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (int i = 0; i < 500 && exporter_->Stdout().find("configuration reloaded", before) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The copy is the old password: the router and its state are kept.
  ASSERT_THAT(exporter_->Stdout().substr(before), HasSubstr("configuration reloaded"));
  EXPECT_EQ(Sample(Get("/metrics").body, "zavrik_exporter_config_last_reload_successful"), "1");
  EXPECT_EQ(StateRequests(home_), 0);

  // The restart copies the rotated file: the new password logs in.
  exporter_.reset();
  start();
  const auto metrics = GetWith("/metrics", kEnergy);
  EXPECT_THAT(metrics.body, HasSubstr("\ngateway_uptime_seconds{gateway=\"127.0.0.1\"} "));
  EXPECT_EQ(Sample(metrics.body, "zavrik_exporter_collectErrors"), "0");
}

}  // namespace
}  // namespace e2e
