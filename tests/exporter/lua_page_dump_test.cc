/*
 * Runs the luaTest.json dump mode from file to printed text and compares status, standard output
 * and, in one test, standard error with what is expected. The fixture starts a simulated router
 * and enters a scratch directory, a test puts luaTest.json there, and Run builds a Program and
 * captures what RunLuaTest prints. The router's request log then shows what went over the wire:
 * how many logins were answered, which session ids were used, or that nothing was sent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "exporter/modes.h"
#include "mode_harness.h"
#include "router-sim/router_sim.h"
#include "zavrik_lua/load.h"

namespace exporter {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr char kUser[] = "admin";
constexpr char kPassword[] = "lua-secret";

// Runs the Lua page test in a fresh working directory against a simulated
// router with a frozen clock, so its pages do not change between loads.
class LuaTestModeTest : public ::testing::Test {
 protected:
  void SetUp() override { sim_->FreezeClock(sim_->Now()); }

  // The temporary stream closes at the end of the statement, so the text is written out before Run
  // opens the file. The relative name relies on cwd_ having changed the working directory.
  void WriteTests(const std::string& content) { std::ofstream("luaTest.json") << content; }

  ModeOutput Run(const std::string& password = kPassword) {
    Options o;
    o.flagLuaTest = true;
    o.flagGatewayLuaURL = sim_->LuaURL();
    o.flagUsername = kUser;
    o.flagPassword = password;
    return RunCaptured([&](const Console& c) {
      Program program(c);
      program.options = o;
      program.credentials = std::make_shared<const net::Credentials>(net::Credentials{o.flagUsername, o.flagPassword});
      return RunLuaTest(program);
    });
  }

  // Login answers: requests to the login page that carry a response.
  int Logins() const {
    int n = 0;
    for (const router_sim::LoggedRequest& r : sim_->Requests()) {
      // Query and body are joined so that an answer counts whether it came by GET or POST; the
      // request that only fetches the challenge has no response= and is left out.
      if (r.path == router_sim::kLoginPath && (r.query + r.body).find("response=") != std::string::npos) ++n;
    }
    return n;
  }

  std::unique_ptr<router_sim::RouterSim> sim_ = StartRouter(kUser, kPassword);
  ScratchDir cwd_{true};
};

router_sim::CustomAnswer Page(std::string body, std::string content_type) {
  router_sim::CustomAnswer a;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  return a;
}

TEST_F(LuaTestModeTest, PrintsEveryPageOrItsErrorOverOneSession) {
  sim_->SetCustomAnswer("/small/a.lua", Page(R"({"a":[1,2]})", "application/json"));
  sim_->SetCustomAnswer("/small/b.lua", Page("plain <b>text</b>", "text/html"));
  WriteTests(R"([
    {"path": "small/a.lua", "params": "x=1&y=2"},
    {"PATH": "GET:small/b.lua", "unknown": true},
    {"path": "nothere.lua", "params": "page=none"},
    {"path": "get:small/a.lua"},
    {"path": "GET:internet/inetstat_monitor.lua", "Params": "useajax=1"}
  ])");
  ModeOutput run = Run();
  // Counted before the second session below logs in, which would add an answer of its own.
  const int logins = Logins();

  // The monitor page as the router answers it at this (frozen) moment.
  zavrik_lua::LuaSession other{
      sim_->LuaURL(), std::make_shared<const net::Credentials>(net::Credentials{kUser, kPassword}), {}, {}};
  auto monitor = zavrik_lua::LoadData(net::HttpClient(), other, {"GET:internet/inetstat_monitor.lua", "useajax=1"});
  ASSERT_TRUE(monitor) << monitor.error().message;

  // A missing page and an unsupported method are printed in their entry's place and leave the
  // status at 0.
  EXPECT_EQ(run.status, 0);
  // Keys match in other letter cases too (PATH, Params) and an unknown one is skipped, but the
  // method get: in lower case is refused. Three newlines end each block.
  EXPECT_EQ(run.out,
            "TESTING: small/a.lua (x=1&y=2)\n"
            "{\"a\":[1,2]}\n\n\n"
            "TESTING: GET:small/b.lua ()\n"
            "plain <b>text</b>\n\n\n"
            "TESTING: nothere.lua (page=none)\n"
            "nothere.lua failed: 404 Not Found\n\n\n"
            "TESTING: get:small/a.lua ()\n"
            "method get is unsupported in path get:small/a.lua\n\n\n"
            "TESTING: GET:internet/inetstat_monitor.lua (useajax=1)\n" +
                *monitor + "\n\n\n");
  EXPECT_THAT(run.err, IsEmpty());
  EXPECT_EQ(logins, 1);

  // Every page request carried the one session id.
  std::set<std::string> sids;
  for (const router_sim::LoggedRequest& r : sim_->Requests()) {
    if (r.path == router_sim::kLoginPath) continue;
    // GET parameters travel in the query, others in the body. The cut at the first & below leaves
    // just the sid=... pair, so equal ids fall together in the set.
    std::string params = r.method == "GET" ? r.query : r.body;
    EXPECT_THAT(params, testing::StartsWith("sid=")) << r.path;
    sids.insert(params.substr(0, params.find('&')));
  }
  EXPECT_THAT(sids, SizeIs(2));  // the mode's and the check's own session
}

TEST_F(LuaTestModeTest, RefusedLoginIsPrintedForEachEntry) {
  WriteTests(R"([{"path": "data.lua", "params": "page=overview"}, {"path": "data.lua", "params": "page=energy"}])");
  // A refused login does not end the list: the second entry gets its own title and error, and the
  // status stays 0.
  ModeOutput run = Run("wrong");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "TESTING: data.lua (page=overview)\n"
            "LUA login failed - no SID received - check username and password\n\n\n"
            "TESTING: data.lua (page=energy)\n"
            "LUA login failed - no SID received - check username and password\n\n\n");
}

TEST_F(LuaTestModeTest, FileProblemsAndEmptyLists) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    std::string out;
  };
  const std::vector<Case> cases = {
      {"missing", nullptr, "error reading luaTest.json: open luaTest.json: No such file or directory\n"},
      {"empty list", "[]", ""},
      {"null", "null", ""},
      {"not JSON", "[{\"path\": ", "error parsing luaTest JSON: "},
      {"an object", R"({"path": "data.lua"})", "error parsing luaTest JSON: expected array, got object\n"},
      {"a number as path", R"([{"path": 5}])", "error parsing luaTest JSON: [0].path: expected string, got number\n"},
      {"a null entry", R"([null])", "error parsing luaTest JSON: [0]: expected object, got null\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("luaTest.json");
    if (c.content != nullptr) WriteTests(c.content);
    ModeOutput run = Run();
    // The expected text decides the status: an empty list or null prints nothing and gives 0, the
    // file and parse errors give 2.
    EXPECT_EQ(run.status, c.out.empty() ? 0 : 2);
    if (c.out.ends_with('\n') || c.out.empty()) {
      EXPECT_EQ(run.out, c.out);
    } else {
      // The decoder's reason follows, one line.
      EXPECT_THAT(run.out, testing::StartsWith(c.out));
      // The prefix has 28 characters, so at least 30 are needed: one of the reason and the closing
      // newline.
      EXPECT_GT(run.out.size(), c.out.size() + 1);
      EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
    }
  }
  // The list is read and checked before the router is contacted, so none of the cases leaves a
  // request, not even a login.
  EXPECT_THAT(sim_->Requests(), IsEmpty());
}

// A FIFO would block the open for ever, a device never end.
TEST_F(LuaTestModeTest, NotARegularFileIsAReadError) {
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  for (const char* target : {"fifo", "/dev/zero"}) {
    // Takes away the link itself and not its target, so the second round can put a new link under
    // the same name.
    std::filesystem::remove("luaTest.json");
    std::filesystem::create_symlink(target, "luaTest.json");
    ModeOutput run = Run();
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "error reading luaTest.json: open luaTest.json: not a regular file\n");
  }
  EXPECT_THAT(sim_->Requests(), IsEmpty());
}

}  // namespace
}  // namespace exporter
