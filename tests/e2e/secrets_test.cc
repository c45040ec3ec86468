// The router password never shows: the exporter binary runs every mode and
// the error paths around the password (refused credentials, base URLs with
// user information in every form, transport errors, option errors, the
// targets file), and nothing it writes (standard output and error, the
// metrics and probe bodies, the skeleton file) holds the password, its
// percent-encoded or its base64 form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "e2e/child_process.h"
#include "net/bcrypt_hash.h"
#include "net/http_client.h"
#include "router-sim/router_sim.h"
#include "util/base64.h"

namespace e2e {
namespace {

// "/", "?", "#", "&" and a non-ASCII letter: every URL and form parser
// along the way has something to trip over.
constexpr char kPassword[] = "s3cr/et?p#ss&w\xC3\xB6rd=42";
constexpr char kUser[] = "admin";

constexpr char kMetrics[] = R"([
  {"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo","result":"UpTime",
   "promDesc":{"fqName":"zx_uptime","help":"h","varLabels":["gateway"]},"promType":"CounterValue"}])";
constexpr char kLuaMetrics[] = R"({"labelRenames":[],"metrics":[
  {"path":"data.lua","params":"page=energy","resultPath":"data.cumulative","resultKey":"watt",
   "promDesc":{"fqName":"zx_watt","help":"h"},"promType":"GaugeValue"}]})";
constexpr char kLuaTests[] = R"([{"path":"data.lua","params":"page=energy"},{"path":"GET:nothing.lua","params":""}])";

std::string PercentEncoded(std::string_view s, bool upper) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// What must not appear: the password as it is, percent-encoded in either
// letter case (and its first piece, which every partial encoding keeps),
// and base64 of it alone or behind "admin:" (a Basic authorization), the
// middle of each at every alignment it can have inside a longer text.
std::vector<std::string> SecretForms() {
  const std::string p = kPassword;
  std::vector<std::string> forms = {p, PercentEncoded(p, true), PercentEncoded(p, false), p.substr(0, 5)};
  for (const std::string& text : {p, std::string(kUser) + ":" + p}) {
    for (std::string lead : {"", "x", "xx"}) {
      const std::string b = util::Base64Encode(lead + text);
      forms.push_back(b.substr(4, b.size() - 8));
    }
  }
  return forms;
}

void ExpectNoSecret(const std::string& where, const std::string& text) {
  for (const std::string& form : SecretForms()) {
    EXPECT_EQ(text.find(form), std::string::npos) << where << " shows \"" << form << "\":\n" << text;
  }
}

router_sim::Options Account(std::string password) {
  router_sim::Options o;
  o.username = kUser;
  o.password = std::move(password);
  return o;
}

class SecretsTest : public ::testing::Test {
 protected:
  SecretsTest() : sim_(Account(kPassword)) {}
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    WriteFile(dir_.path() / "metrics.json", kMetrics);
    WriteFile(dir_.path() / "metrics-lua.json", kLuaMetrics);
    WriteFile(dir_.path() / "luaTest.json", kLuaTests);
    WriteFile(dir_.path() / "password.txt", std::string(kPassword) + "\n");
  }

  // The router's two base URLs and the account, then args.
  std::vector<std::string> Against(const router_sim::RouterSim& sim, std::vector<std::string> args,
                                   bool password = true) {
    std::vector<std::string> all = {"-gateway-url=" + sim.BaseURL(), "-gateway-luaurl=" + sim.LuaURL(),
                                    "-username=" + std::string(kUser)};
    if (password) all.push_back("-password=" + std::string(kPassword));
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // A mode that ends by itself; its outputs, and the skeleton file when
  // one was written, are checked.
  void RunToEnd(const std::string& what, std::vector<std::string> args, std::vector<std::string> env = {}) {
    Run(what, std::move(args), std::move(env), true);
  }
  // The same for a run that may go on (-collect retries a router it cannot
  // load from): its outputs after a moment.
  void Run(const std::string& what, std::vector<std::string> args, std::vector<std::string> env, bool ends) {
    SCOPED_TRACE(what);
    std::filesystem::remove(dir_.path() / "skeleton.json");
    ChildProcess p(ZX_EXPORTER_PATH, std::move(args), dir_.path(), std::move(env));
    if (ends) {
      EXPECT_GE(p.Wait(std::chrono::seconds(10)), 0) << "still running";
    } else {
      p.Wait(std::chrono::seconds(1));
      p.Kill();
    }
    Check(what, p);
    if (std::filesystem::exists(dir_.path() / "skeleton.json")) {
      ExpectNoSecret(what + ": skeleton.json", ReadFile(dir_.path() / "skeleton.json"));
    }
  }

  // Serve mode: scrapes path until it holds want (or 20 s pass), then a
  // few more times while during(sim) is in force, then the process ends.
  void Serve(const std::string& what, std::vector<std::string> args, const std::string& path, const std::string& want,
             const std::function<void()>& during = [] {}, std::vector<std::string> env = {}) {
    SCOPED_TRACE(what);
    const int port = FreePort();
    args.push_back("-listen-address=127.0.0.1:" + std::to_string(port));
    ChildProcess p(ZX_EXPORTER_PATH, std::move(args), dir_.path(), std::move(env));
    ASSERT_TRUE(WaitForPort(port, std::chrono::seconds(10))) << p.Stderr();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    std::string body;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && body.find(want) == std::string::npos) {
      auto r = net::HttpClient().Do(net::Request{"GET", url, {}, {}});
      body = r ? r->body : r.error().message;
      if (body.find(want) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(body.find(want), std::string::npos) << body;
    ExpectNoSecret(what + ": " + path, body);
    during();
    for (int i = 0; i < 2; ++i) {
      auto r = net::HttpClient().Do(net::Request{"GET", url, {{"X-Prometheus-Scrape-Timeout-Seconds", "1"}}, {}});
      ASSERT_TRUE(r) << r.error().message;
      ExpectNoSecret(what + ": " + path, r->body);
    }
    p.Kill();
    Check(what, p);
    sim_.ClearFaults();
  }

  void Check(const std::string& what, const ChildProcess& p) {
    ExpectNoSecret(what + ": standard output", p.Stdout());
    ExpectNoSecret(what + ": standard error", p.Stderr());
  }

  std::string Port(const router_sim::RouterSim& sim) const { return std::to_string(sim.Port()); }

  router_sim::RouterSim sim_;
  TempDir dir_;
};

TEST_F(SecretsTest, OneShotModesRightAndWrong) {
  router_sim::RouterSim refusing(Account("another one"));
  ASSERT_TRUE(refusing.Start());
  for (const router_sim::RouterSim* sim : {&sim_, &refusing}) {
    const std::string which = sim == &sim_ ? "accepted: " : "refused: ";
    RunToEnd(which + "-collect", Against(*sim, {"-collect"}));
    RunToEnd(which + "-test", Against(*sim, {"-test", "-json-out=skeleton.json"}));
    RunToEnd(which + "-testLua", Against(*sim, {"-testLua"}));
    RunToEnd(which + "-collect, password from the environment", Against(*sim, {"-collect"}, false),
             {"PASSWORD=" + std::string(kPassword)});
    RunToEnd(which + "-collect, password from a file", Against(*sim, {"-collect", "-password-file=password.txt"}, false));
    RunToEnd(which + "-test, password from a file", Against(*sim, {"-test", "-password-file=password.txt"}, false));
  }
  // Every request broken in transport.
  sim_.SetFault("*", {.kind = router_sim::FaultKind::kResetMidBody});
  RunToEnd("transport errors: -test", Against(sim_, {"-test"}));
  sim_.SetFault("/upnp/control/deviceinfo", {.kind = router_sim::FaultKind::kReset});
  sim_.SetFault("/data.lua", {.kind = router_sim::FaultKind::kReset});
  sim_.SetFault("/login_sid.lua", {.kind = router_sim::FaultKind::kReset});
  RunToEnd("transport errors: -testLua", Against(sim_, {"-testLua"}));
  sim_.ClearFaults();
}

// The password as user information of the base URLs, in the forms users
// write and mistype, reachable and not.
TEST_F(SecretsTest, BaseUrlsWithUserInformation) {
  const std::string p = kPassword;
  const std::string encoded = PercentEncoded(p, true);
  const std::string here = "127.0.0.1:" + Port(sim_);
  const std::string dead = "127.0.0.1:" + std::to_string(FreePort());
  const std::vector<std::string> urls = {
      "http://admin:" + p + "@" + here,        "http://admin:" + encoded + "@" + here,
      "http://admin:" + encoded + "@" + dead,  "http:/admin:" + p + "@" + here,
      "http:///admin:" + p + "@" + here,       "admin:" + p + "@" + here,
      "http://admin:" + p + "@" + here + "/",  "https://admin:" + encoded + "@" + here,
      "ftp://admin:" + encoded + "@" + here,
  };
  for (const std::string& url : urls) {
    RunToEnd("-test " + url, {"-test", "-gateway-url=" + url, "-username=admin", "-password=" + p});
    RunToEnd("-testLua " + url, {"-testLua", "-gateway-luaurl=" + url, "-username=admin", "-password=" + p});
    Run("-collect " + url,
        {"-collect", "-nolua", "-gateway-url=" + url, "-username=admin", "-password=" + p, "-metrics-file=metrics.json"},
        {}, false);
  }
  // Serve mode with the router out of reach: the loader's line.
  Serve("serve, router out of reach", {"-nolua", "-gateway-url=http://admin:" + encoded + "@" + dead},
        "/metrics", "zavrik_exporter_collectErrors 0");
}

TEST_F(SecretsTest, OptionErrorsHelpAndVersion) {
  const std::string p = kPassword;
  const std::vector<std::vector<std::string>> runs = {
      {"-password=" + p, "-no-such-option"},
      {"-=password=" + p},
      {"--password=" + p, "-nolua=perhaps"},
      {"-password", p, "-listen-address"},
      {"-password=" + p, "-help"},
      {"-password=" + p, "-version"},
      {"-password=" + p, "-gateway-url=http://admin:" + p + "@[::1"},
  };
  for (const auto& args : runs) RunToEnd(::testing::PrintToString(args), args);
  // Files that hold the password where something else belongs, and the
  // password twice.
  const std::vector<std::vector<std::string>> files = {
      {"-password-file=password.txt", "-password=" + p},
      {"-password-file=no-such-file"},
      {"-password-file=password.txt", "-gateway-ca-file=password.txt"},
      {"-password-file=password.txt", "-web-config-file=password.txt"},
      {"-password-file=password.txt", "-targets-file=password.txt"},
  };
  for (auto args : files) {
    const std::string what = ::testing::PrintToString(args);
    args.push_back("-gateway-url=" + sim_.BaseURL());
    RunToEnd(what, args);
  }
  RunToEnd("environment", {"-no-such-option"}, {"PASSWORD=" + p, "GATEWAY_URL=http://admin:" + p + "@x"});
}

TEST_F(SecretsTest, ServeAndProbe) {
  router_sim::RouterSim refusing(Account("another one"));
  ASSERT_TRUE(refusing.Start());
  Serve("serve", Against(sim_, {}), "/metrics", "zx_watt ",
        [&] { sim_.SetFault("*", {.kind = router_sim::FaultKind::kUpnpError}); });
  Serve("serve, refused", Against(refusing, {}), "/metrics", "zavrik_exporter_luaCollectErrors 1");
  Serve("serve, transport errors", Against(sim_, {}), "/metrics", "zx_uptime",
        [&] { sim_.SetFault("*", {.kind = router_sim::FaultKind::kResetMidBody}); });

  // Scrapers with basic authentication, the password theirs as well; the
  // wrong one refused.
  WriteFile(dir_.path() / "web.yml", "basic_auth_users:\n  scraper: " + testing_auth::BcryptHash(kPassword, "$2y$", 4) + "\n");
  {
    const int port = FreePort();
    ChildProcess p(ZX_EXPORTER_PATH, Against(sim_, {"-web-config-file=web.yml", "-listen-address=127.0.0.1:" + std::to_string(port)}),
                   dir_.path());
    ASSERT_TRUE(WaitForPort(port, std::chrono::seconds(10))) << p.Stderr();
    for (const std::string& user : {std::string("scraper:") + kPassword, std::string("scraper:wrong"),
                                    std::string("admin:") + kPassword}) {
      auto r = net::HttpClient().Do(net::Request{
          "GET", "http://127.0.0.1:" + std::to_string(port) + "/metrics", {{"Authorization", "Basic " + util::Base64Encode(user)}}, {}});
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->status, user.starts_with("scraper:s3cr") ? 200 : 401);
      ExpectNoSecret("basic authentication: body", r->body);
    }
    p.Kill();
    Check("basic authentication", p);
  }

  WriteFile(dir_.path() / "targets.json", R"({"targets": {
    "file": {"gatewayUrl": ")" + sim_.BaseURL() + R"(", "gatewayLuaUrl": ")" + sim_.LuaURL() +
                                                R"(", "username": "admin", "passwordFile": "password.txt"},
    "env": {"gatewayUrl": ")" + refusing.BaseURL() + R"(", "username": "admin", "passwordEnv": "ROUTER_PW",
            "nolua": true}}})");
  for (const char* target : {"file", "env"}) {
    Serve(std::string("probe ") + target, Against(sim_, {"-targets-file=targets.json"}),
          std::string("/probe?target=") + target, "zavrik_exporter_collectErrors ",
          [] {}, {"ROUTER_PW=" + std::string(kPassword)});
  }
}

// The debug views show each pass's router requests and lines: never the
// password, the session id, the login exchange's values (challenge and
// response) or a digest Authorization.
TEST_F(SecretsTest, DebugViewsShowNoCredentialSessionOrLoginAnswer) {
  WriteFile(dir_.path() / "targets.json", R"({"targets": {"file": {"gatewayUrl": ")" + sim_.BaseURL() +
                                              R"(", "gatewayLuaUrl": ")" + sim_.LuaURL() +
                                              R"(", "username": "admin", "passwordFile": "password.txt"}}})");
  const int port = FreePort();
  ChildProcess p(ZX_EXPORTER_PATH, Against(sim_, {"-targets-file=targets.json", "-listen-address=127.0.0.1:" + std::to_string(port)}),
                 dir_.path());
  ASSERT_TRUE(WaitForPort(port, std::chrono::seconds(10))) << p.Stderr();
  for (const std::string path : {"/metrics?debug=true", "/probe?target=file&debug=true"}) {
    SCOPED_TRACE(path);
    sim_.ClearRequests();
    // Until the descriptions are loaded and a pass has logged in.
    std::string body;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && body.find("zx_watt ") == std::string::npos) {
      auto r = net::HttpClient().Do(net::Request{"GET", "http://127.0.0.1:" + std::to_string(port) + path, {}, {}});
      body = r ? r->body : r.error().message;
      if (body.find("zx_watt ") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_THAT(body, ::testing::StartsWith("debug view of one collection pass of "));
    // It shows the exchanges themselves: the digest steps and the login.
    EXPECT_THAT(body, ::testing::HasSubstr("a digest challenge"));
    EXPECT_THAT(body, ::testing::HasSubstr("request: GET /login_sid.lua"));
    ExpectNoSecret(path, body);
    std::vector<std::string> values = sim_.ActiveSids();
    ASSERT_FALSE(values.empty());
    for (const router_sim::LoggedRequest& r : sim_.Requests()) {
      if (std::string_view a = r.Header("Authorization"); !a.empty()) values.emplace_back(a.substr(a.size() / 2));
      for (const std::string& form : {r.query, r.body}) {
        for (const char* name : {"response=", "sid="}) {
          if (std::size_t at = form.find(name); at != std::string::npos) {
            std::string value = form.substr(at + std::strlen(name), form.find('&', at) - at - std::strlen(name));
            if (value.size() >= 8 && value != router_sim::kNoSid) values.push_back(value);
          }
        }
      }
    }
    for (const std::string& value : values) {
      EXPECT_EQ(body.find(value), std::string::npos) << path << " shows \"" << value << "\":\n" << body;
    }
  }
  p.Kill();
  Check("debug views", p);
}

}  // namespace
}  // namespace e2e
