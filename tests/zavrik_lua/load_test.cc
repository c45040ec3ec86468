/*
 * Runs LoadData against a simulated router and checks both what it returns and which requests led
 * there. The fixture starts a simulator for each test, and sessions are built by hand with its
 * address. LoadData takes the session by reference and stores a new session id in it, so later
 * calls go on with that id. Custom answers, faults and expired sessions set on the simulator steer
 * the refusals, redirects and oversized bodies. The request log is cleared just before the step of
 * interest, so that Trail shows that step alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "router-sim/router_sim.h"
#include "zavrik_lua/json_page.h"
#include "zavrik_lua/lua_sim.h"
#include "zavrik_lua/load.h"
#include "zavrik_lua/login.h"

namespace {

using zavrik_lua::LoadData;
using zavrik_lua::LuaPage;
using zavrik_lua::LuaSession;

class LoadDataTest : public testing::Test {
 protected:
  void SetUp() override { sim_ = lua_test::StartSim(); }

  // The empty SID marks a session that has not logged in, which makes LoadData log in before it
  // asks for the page.
  LuaSession Session() { return LuaSession{sim_->LuaURL(), lua_test::Account("admin", "secret"), "", {}}; }

  // A session that has logged in, with the request log cleared.
  LuaSession LoggedIn() {
    LuaSession s = Session();
    // ASSERT cannot be used in a function that returns a value, so after a failed login the test
    // goes on with an empty SID.
    EXPECT_TRUE(zavrik_lua::Login(lua_test::Client(), s));
    sim_->ClearRequests();
    return s;
  }

  // "METHOD path" per request, login requests as "login".
  std::vector<std::string> Trail() const {
    std::vector<std::string> out;
    for (const auto& r : sim_->Requests()) {
      // Queries and bodies are left out because they carry session ids that a test cannot know
      // beforehand. One complete login shows up as two entries: the request for a challenge and
      // the response to it.
      out.push_back(r.path == router_sim::kLoginPath ? "login" : r.method + " " + r.path);
    }
    return out;
  }

  void Answer(std::string_view path, int status, std::string body = "{}") {
    // The answer stays in force for repeated requests, until it is replaced or cleared.
    sim_->SetCustomAnswer(path, {status, "application/json", std::move(body), {}});
  }

  std::unique_ptr<router_sim::RouterSim> sim_;
};

TEST_F(LoadDataTest, MethodsAndParameters) {
  // The text before the first colon is the method, and without a colon it is POST.
  // GET:custom:page.lua therefore asks for /custom:page.lua. Parameters are passed on as written:
  // the blank in "a=b c" and the %41 are neither encoded nor decoded.
  struct Case {
    LuaPage page;
    std::string method;
    std::string path;
    std::string params;  // after "sid=<SID>", as body or query
  } cases[] = {
      {{"data.lua", "page=netDev&xhrId=all"}, "POST", "/data.lua", "&page=netDev&xhrId=all"},
      {{"POST:data.lua", "page=energy"}, "POST", "/data.lua", "&page=energy"},
      {{"data.lua", ""}, "POST", "/data.lua", ""},
      {{"GET:internet/inetstat_monitor.lua", "myXhr=1&useajax=1"}, "GET", "/internet/inetstat_monitor.lua",
       "&myXhr=1&useajax=1"},
      {{"GET:internet/inetstat_monitor.lua", ""}, "GET", "/internet/inetstat_monitor.lua", ""},
      {{"GET:custom:page.lua", "a=b%20c"}, "GET", "/custom:page.lua", "&a=b%20c"},
      {{"custom.lua", "a=b c&d=%41"}, "POST", "/custom.lua", "&a=b c&d=%41"},
  };
  LuaSession s = LoggedIn();
  for (const Case& c : cases) {
    Answer(c.path, 200, "{\"ok\":1}");
    sim_->ClearRequests();
    auto body = LoadData(lua_test::Client(), s, c.page);
    ASSERT_TRUE(body) << c.page.Path << ": " << body.error().message;
    EXPECT_EQ(*body, "{\"ok\":1}");
    const auto requests = sim_->Requests();
    // A single request shows that the session of the earlier rows is reused without another login.
    ASSERT_EQ(requests.size(), 1u) << c.page.Path;
    const auto& r = requests[0];
    EXPECT_EQ(r.method, c.method) << c.page.Path;
    EXPECT_EQ(r.path, c.path) << c.page.Path;
    // The session id comes first, and the parameters follow after an &, which is absent when there
    // are none. The place not used, query or body, must stay empty, so a POST does not show the id
    // in its URL.
    const std::string params = "sid=" + s.SID + c.params;
    if (c.method == "POST") {
      EXPECT_EQ(r.body, params) << c.page.Path;
      EXPECT_EQ(r.query, "") << c.page.Path;
      EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded") << c.page.Path;
    } else {
      EXPECT_EQ(r.query, params) << c.page.Path;
      EXPECT_EQ(r.body, "") << c.page.Path;
    }
  }
}

TEST_F(LoadDataTest, NewSessionLogsInFirst) {
  LuaSession s = Session();
  auto body = LoadData(lua_test::Client(), s, {"data.lua", "page=netDev&xhrId=all"});
  ASSERT_TRUE(body) << body.error().message;
  // The login wrote the new id into the caller's session.
  EXPECT_FALSE(s.SID.empty());
  EXPECT_EQ(Trail(), (std::vector<std::string>{"login", "login", "POST /data.lua"}));
  EXPECT_FALSE(zavrik_lua::ParseJSON(*body).empty()) << *body;
}

TEST_F(LoadDataTest, UnsupportedMethodAfterTheLogin) {
  // Method names are case-sensitive. The last path has an empty method, so its message holds two
  // blanks in a row: "method  is unsupported".
  for (const char* path : {"get:data.lua", "PUT:data.lua", ":data.lua"}) {
    sim_->ClearRequests();
    LuaSession s = Session();
    auto body = LoadData(lua_test::Client(), s, {path, "x=1"});
    ASSERT_FALSE(body) << path;
    const std::string method(std::string_view(path).substr(0, std::string_view(path).find(':')));
    EXPECT_EQ(body.error().message, "method " + method + " is unsupported in path " + path);
    // The method is judged only after the login, so both login requests are sent but none for the
    // page.
    EXPECT_EQ(Trail(), (std::vector<std::string>{"login", "login"})) << path;
  }
}

TEST_F(LoadDataTest, RefusedSessions) {
  // A 403 leads to one new login and one repeat of the request, and only if this call has not
  // logged in already: with no session at the start, the 403 is final after three requests. Other
  // statuses are reported at once.
  struct Case {
    const char* what;
    bool have_sid;    // a valid session first
    bool expire_sid;  // the router forgot it
    int status;      // a fixed answer of the page; 0: the simulator's own
    std::string want_error;
    std::vector<std::string> want_trail;
  } cases[] = {
      {"valid session", true, false, 0, "", {"POST /data.lua"}},
      {"expired session logs in again", true, true, 0, "", {"POST /data.lua", "login", "login", "POST /data.lua"}},
      {"no session, 403 after the login", false, false, 403, "data.lua failed: 403 Forbidden",
       {"login", "login", "POST /data.lua"}},
      {"403 again after the new login", true, false, 403, "data.lua failed: 403 Forbidden",
       {"POST /data.lua", "login", "login", "POST /data.lua"}},
      {"other status, no login", true, false, 500, "data.lua failed: 500 Internal Server Error", {"POST /data.lua"}},
      {"404", true, false, 404, "data.lua failed: 404 Not Found", {"POST /data.lua"}},
  };
  for (const Case& c : cases) {
    // The fixed 403 of an earlier row would otherwise still answer. Within a row the login must
    // come before the expiry, since there has to be a session to forget.
    sim_->ClearCustomAnswers();
    LuaSession s = c.have_sid ? LoggedIn() : Session();
    // Only the simulator forgets the session; s keeps its id, so LoadData tries that first and is
    // refused.
    if (c.expire_sid) sim_->ExpireSessions();
    if (c.status) Answer(router_sim::kDataPath, c.status);
    sim_->ClearRequests();
    auto body = LoadData(lua_test::Client(), s, {"data.lua", "page=netDev"});
    if (c.want_error.empty()) {
      EXPECT_TRUE(body) << c.what << ": " << body.error().message;
    } else {
      ASSERT_FALSE(body) << c.what;
      EXPECT_EQ(body.error().message, c.want_error) << c.what;
    }
    EXPECT_EQ(Trail(), c.want_trail) << c.what;
  }
}

TEST_F(LoadDataTest, LoginFailureIsPassedOn) {
  LuaSession s{sim_->LuaURL(), lua_test::Account("admin", "wrong"), "", {}};
  auto body = LoadData(lua_test::Client(), s, {"data.lua", "page=netDev"});
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "LUA login failed - no SID received - check username and password");
  // No page request follows a failed login, and the login's message arrives without an addition.
  EXPECT_EQ(Trail(), (std::vector<std::string>{"login", "login"}));
}

TEST_F(LoadDataTest, AnyBodyOfA200IsReturned) {
  LuaSession s = LoggedIn();
  Answer("/plain.lua", 200, "<html>not json</html>");
  auto body = LoadData(lua_test::Client(), s, {"GET:plain.lua", ""});
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "<html>not json</html>");
}

TEST_F(LoadDataTest, TransportErrorsHideTheSessionId) {
  LuaSession s = LoggedIn();
  // The id is copied first because LoadData may change the one in the session. GET matters here:
  // it puts the id into the URL, which the transport error quotes, with xxxxx in its place.
  const std::string sid = s.SID;
  sim_->SetFault("/data.lua", {.kind = router_sim::FaultKind::kReset});
  auto page = LoadData(lua_test::Client(), s, {"GET:data.lua", "page=netDev"});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message.find(sid), std::string::npos) << page.error().message;
  EXPECT_NE(page.error().message.find("?sid=xxxxx&page=netDev"), std::string::npos) << page.error().message;
}

// The session id and the login answer go only to the router's address:
// a redirect elsewhere is not followed, whatever the page.
TEST_F(LoadDataTest, CredentialsAreNotRedirectedElsewhere) {
  // This second simulator's request log is the evidence: it must still be empty after both
  // attempts. A 307 keeps method and body, so following it would carry the session id along.
  router_sim::RouterSim elsewhere;
  ASSERT_TRUE(elsewhere.Start());
  const std::string away = elsewhere.LuaURL() + "/data.lua";
  LuaSession s = LoggedIn();
  sim_->SetFault(router_sim::kDataPath, {.kind = router_sim::FaultKind::kRedirect, .status = 307, .location = away});
  auto page = LoadData(lua_test::Client(), s, {"data.lua", "page=netDev"});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message, "data.lua failed: 307 Temporary Redirect");

  sim_->SetFault(router_sim::kLoginPath, {.kind = router_sim::FaultKind::kRedirect, .status = 302, .location = away});
  // A separate session is used, so that s keeps its valid id for the last step. Login does not
  // look at the status: it decodes the body of the 302 as XML and finds no element in it.
  LuaSession fresh = Session();
  auto login = zavrik_lua::Login(lua_test::Client(), fresh);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message, "Error decoding SessionInfo: XML syntax error on line 1: no element found");
  EXPECT_TRUE(elsewhere.Requests().empty());

  // At the router itself a redirect is followed, the body going along.
  sim_->ClearFaults();
  // With times set to 1 the repeated request gets the real page; otherwise it would be redirected
  // to itself again.
  sim_->SetFault(router_sim::kDataPath,
                 {.kind = router_sim::FaultKind::kRedirect, .times = 1, .status = 307, .location = "/data.lua"});
  sim_->ClearRequests();
  page = LoadData(lua_test::Client(), s, {"data.lua", "page=netDev"});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(Trail(), (std::vector<std::string>{"POST /data.lua", "POST /data.lua"}));
}

TEST_F(LoadDataTest, AnswersAreBoundedAndReasonPhrasesEscaped) {
  LuaSession s = LoggedIn();
  // The reason phrase holds a terminal escape byte; the message must show it as the four
  // characters \x1b.
  router_sim::CustomAnswer odd{503, "text/html", "busy", {}, "Slow \x1b[31mDown"};
  sim_->SetCustomAnswer(router_sim::kDataPath, odd);
  auto refused = LoadData(lua_test::Client(), s, {"data.lua", "page=netDev"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "data.lua failed: 503 Slow \\x1b[31mDown");

  sim_->ClearCustomAnswers();
  // One byte over the limit is the smallest body that must be refused.
  router_sim::RouterSim large({.large_body_bytes = zavrik_lua::kMaxPageBytes + 1});
  ASSERT_TRUE(large.Start());
  large.SetFault(router_sim::kMonitorPath, {.kind = router_sim::FaultKind::kLargeBody});
  LuaSession t{large.LuaURL(), lua_test::Account("", ""), "", {}};
  auto oversized = LoadData(lua_test::Client(), t, {"GET:internet/inetstat_monitor.lua", ""});
  ASSERT_FALSE(oversized);
  EXPECT_THAT(oversized.error().message, testing::EndsWith("\": answer body larger than 32 MiB"));

  // The document is well formed and its 2 MiB are blanks, so size is the only ground for refusing
  // it.
  sim_->SetCustomAnswer(router_sim::kLoginPath, {200, "text/xml", "<SessionInfo>" + std::string(2 << 20, ' ') + "</SessionInfo>", {}});
  LuaSession u = Session();
  auto login = zavrik_lua::Login(lua_test::Client(), u);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message,
            "Error calling login_sid.lua: Get \"" + sim_->LuaURL() + "/login_sid.lua\": answer body larger than 1 MiB");
}

TEST(LoadDataUnreachable, ClientErrorUnchanged) {
  router_sim::RouterSim sim;
  ASSERT_TRUE(sim.Start());
  // The id is filled in so that the page request itself meets the stopped server, not a login. The
  // address has to be read before the simulator stops.
  LuaSession s{sim.LuaURL(), lua_test::Account("admin", "secret"), "some-sid", {}};
  sim.Stop();
  auto body = LoadData(lua_test::Client(), s, {"data.lua", ""});
  ASSERT_FALSE(body);
  EXPECT_FALSE(body.error().message.empty());
  EXPECT_EQ(body.error().message.find("failed: "), std::string::npos) << body.error().message;
}

}  // namespace
