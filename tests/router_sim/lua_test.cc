// The web interface: the login accepts exactly the right response (its MD5
// over UTF-16LE built here byte by byte), sessions expire, failed logins
// block, and the data pages need a valid SID.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "fetch.h"
#include "router-sim/router_sim.h"
#include "util/hash.h"

namespace {

using sim_test::AsciiUtf16;

// "ä€𝄞" as UTF-8 and as UTF-16LE, written out by hand.
constexpr char kOddUtf8[] = "\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E";
// Listed as single chars because the zero byte would end a string literal. U+1D11E lies above
// 0xFFFF and takes two units: less 0x10000 it is 0xD11E, which gives 0xD834 and 0xDD1E, each
// stored low byte first.
const std::string kOddUtf16({'\xE4', '\x00', '\xAC', '\x20', '\x34', '\xD8', '\x1E', '\xDD'});

// Parse fills this by position, so the order of the fields must match its return statement.
struct SessionInfo {
  std::string sid, challenge, block_time;
  bool has_rights = false;
};

SessionInfo Parse(const std::string& body) {
  EXPECT_EQ(sim_test::XmlError(body), "") << body;
  // The marker keeps a missing element apart from an empty one.
  auto one = [&](const char* name) {
    auto v = sim_test::XmlTexts(body, name);
    return v.empty() ? std::string("<absent>") : v[0];
  };
  // Rights are judged only by whether an Access element is there, not by what it contains.
  return {one("SID"), one("Challenge"), one("BlockTime"), !sim_test::XmlTexts(body, "Access").empty()};
}

// Logs in to a simulator whose password mixes ASCII with characters of two, three and four UTF-8
// bytes, so a wrong conversion to UTF-16LE changes the hash. Login joins the two steps: LoginPage
// fetches a challenge, Response hashes it, and a second LoginPage sends the result. Page then
// tries the SID on the data page.
class Lua : public ::testing::Test {
 protected:
  Lua() : sim_({.username = "admin", .password = std::string("p") + kOddUtf8}) {}
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    // Time moves only through AdvanceClock, so block times can be compared exactly.
    sim_.FreezeClock(router_sim::Clock::from_time_t(1'800'000'000));
  }
  SessionInfo LoginPage(const std::string& query = {}) {
    sim_test::Fetched f = client_.Do({.url = sim_.LuaURL() + "/login_sid.lua" + (query.empty() ? "" : "?" + query)});
    // Refused logins are answered with 200 too; only the SID in the page tells them apart.
    EXPECT_EQ(f.status, 200);
    return Parse(f.body);
  }
  // The response for a challenge: MD5 over UTF-16LE of "challenge-password".
  static std::string Response(const std::string& challenge, const std::string& utf16_password) {
    // Only the challenge is widened here; the password must come as UTF-16LE already.
    return challenge + "-" + util::Md5Hex(AsciiUtf16(challenge + "-") + utf16_password);
  }
  SessionInfo Login(const std::string& utf16_password, const std::string& user = "admin") {
    // Takes a new challenge for each login, because one that was used is no longer accepted.
    std::string challenge = LoginPage().challenge;
    return LoginPage("response=" + Response(challenge, utf16_password) + "&user=" + user);
  }
  long Page(const std::string& sid, const std::string& page = "overview") {
    return client_.Do({.method = "POST", .url = sim_.LuaURL() + "/data.lua", .body = "xhr=1&sid=" + sid + "&page=" + page})
        .status;
  }
  // The right password in the form that is hashed: 2 bytes for the p and 8 for the rest.
  const std::string right_ = AsciiUtf16("p") + kOddUtf16;
  router_sim::RouterSim sim_;
  sim_test::Client client_;
};

TEST_F(Lua, ChallengeThenResponseYieldsASid) {
  SessionInfo first = LoginPage();
  EXPECT_EQ(first.sid, router_sim::kNoSid);
  EXPECT_EQ(first.challenge.size(), 8u);
  EXPECT_EQ(first.block_time, "0");
  EXPECT_FALSE(first.has_rights);

  SessionInfo in = Login(right_);
  ASSERT_EQ(in.sid.size(), 16u);
  EXPECT_NE(in.sid, router_sim::kNoSid);
  EXPECT_EQ(in.sid.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(in.has_rights);
  // The session list holds this one SID, so fetching the login page before did not open a session.
  EXPECT_EQ(sim_.ActiveSids(), std::vector<std::string>{in.sid});
  EXPECT_EQ(LoginPage("sid=" + in.sid).sid, in.sid);  // a valid SID is confirmed
  EXPECT_NE(Login(right_).sid, in.sid);               // every login opens a new session
}

TEST_F(Lua, WrongAnswersGetTheZeroSid) {
  // The queries are built with the array, so all their challenges are handed out before the first
  // is answered. Several challenges must therefore be valid side by side.
  struct Case {
    const char* what;
    std::string query;
  } cases[] = {
      {"wrong password", "response=" + Response(LoginPage().challenge, AsciiUtf16("p\xC3\xA4")) + "&user=admin"},
      {"password as UTF-8", "response=" + Response(LoginPage().challenge, std::string("p") + kOddUtf8) + "&user=admin"},
      {"wrong user", "response=" + Response(LoginPage().challenge, right_) + "&user=root"},
      {"challenge never handed out", "response=" + Response("0badc0de", right_) + "&user=admin"},
      {"no dash", "response=abc&user=admin"},
  };
  for (const Case& c : cases) {
    SessionInfo s = LoginPage(c.query);
    EXPECT_EQ(s.sid, router_sim::kNoSid) << c.what;
    EXPECT_FALSE(s.has_rights) << c.what;
    // Without this pause later cases could be refused because of the block and not for their own
    // mistake.
    sim_.AdvanceClock(std::chrono::seconds(60));  // wait out any block
  }
  // A challenge answers one login only.
  std::string challenge = LoginPage().challenge;
  std::string query = "response=" + Response(challenge, right_) + "&user=admin";
  EXPECT_NE(LoginPage(query).sid, router_sim::kNoSid);
  // The same query just succeeded, so only the spent challenge can be the reason.
  EXPECT_EQ(LoginPage(query).sid, router_sim::kNoSid);
}

TEST_F(Lua, RepeatedFailuresBlockTheLogin) {
  // Two failures leave the block time at 0, and the third starts a block of 10 seconds.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Login(AsciiUtf16("x")).block_time, "0");
  EXPECT_EQ(Login(AsciiUtf16("x")).block_time, "10");
  EXPECT_EQ(LoginPage().block_time, "10");
  EXPECT_EQ(Login(right_).sid, router_sim::kNoSid);  // refused while blocked, even when right
  sim_.AdvanceClock(std::chrono::seconds(4));
  // 10 - 4 = 6: the attempt refused during the block did not lengthen it.
  EXPECT_EQ(LoginPage().block_time, "6");
  // 4 + 6 = 10 seconds have passed, so the next attempt is judged again.
  sim_.AdvanceClock(std::chrono::seconds(6));
  EXPECT_EQ(Login(AsciiUtf16("x")).block_time, "20");  // one more failure doubles it
  sim_.AdvanceClock(std::chrono::seconds(20));
  SessionInfo in = Login(right_);
  EXPECT_NE(in.sid, router_sim::kNoSid);
  EXPECT_EQ(in.block_time, "0");
  // Had the earlier failures still counted, this one would have started another block.
  EXPECT_EQ(Login(AsciiUtf16("x")).block_time, "0");  // success resets the count
}

TEST_F(Lua, PagesNeedALiveSession) {
  std::string sid = Login(right_).sid;
  EXPECT_EQ(Page(sid), 200);
  EXPECT_EQ(Page("0123456789abcdef"), 403);
  EXPECT_EQ(Page(""), 403);
  EXPECT_EQ(Page(std::string(router_sim::kNoSid)), 403);
  // A live session with an unknown page gets 404, which keeps this apart from the 403 of a bad
  // SID.
  EXPECT_EQ(Page(sid, "noSuchPage"), 404);
  sim_.AdvanceClock(std::chrono::seconds(1199));
  EXPECT_EQ(Page(sid), 200);  // use starts the idle time again
  // Together 2398 seconds since the login, well over the limit; the page still works because the
  // visit in between restarted the idle time.
  sim_.AdvanceClock(std::chrono::seconds(1199));
  EXPECT_EQ(Page(sid), 200);
  // Exactly 1200 idle seconds end the session, while 1199 did not.
  sim_.AdvanceClock(std::chrono::seconds(1200));
  EXPECT_EQ(Page(sid), 403);
  EXPECT_TRUE(sim_.ActiveSids().empty());

  sid = Login(right_).sid;
  // Ends the sessions without moving the clock.
  sim_.ExpireSessions();
  EXPECT_EQ(Page(sid), 403);
  EXPECT_EQ(LoginPage("sid=" + sid).sid, router_sim::kNoSid);
  sid = Login(right_).sid;
  // The answer to a logout already shows the zero SID.
  EXPECT_EQ(LoginPage("logout=1&sid=" + sid).sid, router_sim::kNoSid);
  EXPECT_EQ(Page(sid), 403);
}

// Every kind of JSON value, found anywhere in a document.
void Kinds(const boost::json::value& v, std::set<boost::json::kind>& seen) {
  // Walks down through objects and arrays and adds to the caller's set, so the kinds of several
  // documents pile up in it.
  seen.insert(v.kind());
  if (v.is_object()) {
    for (const auto& kv : v.get_object()) Kinds(kv.value(), seen);
  } else if (v.is_array()) {
    for (const auto& e : v.get_array()) Kinds(e, seen);
  }
}

// Each page is fetched by GET and by POST with the same parameters, once in the query and once in
// the body.
TEST_F(Lua, PagesAreJsonWithEveryKindOfValue) {
  std::string sid = Login(right_).sid;
  std::set<boost::json::kind> seen;
  for (std::string page : {"overview", "netDev", "energy", "ecoStat", "dslStat"}) {
    for (std::string method : {"GET", "POST"}) {
      std::string params = "xhr=1&sid=" + sid + "&lang=en&page=" + page;
      sim_test::Fetched f = method == "GET"
                                ? client_.Do({.url = sim_.LuaURL() + "/data.lua?" + params})
                                : client_.Do({.method = "POST", .url = sim_.LuaURL() + "/data.lua", .body = params});
      ASSERT_EQ(f.status, 200) << page << " " << method;
      EXPECT_NE(f.Header("Content-Type").find("json"), std::string::npos);
      boost::system::error_code ec;
      boost::json::value doc = boost::json::parse(f.body, ec);
      // Stops here on bad JSON, because the checks below need a parsed object.
      ASSERT_FALSE(ec) << page << ": " << ec.message();
      ASSERT_TRUE(doc.is_object());
      EXPECT_TRUE(doc.as_object().at("data").is_object()) << page;
      Kinds(doc, seen);
    }
  }
  for (auto k : {boost::json::kind::object, boost::json::kind::array, boost::json::kind::string,
                 boost::json::kind::int64, boost::json::kind::double_, boost::json::kind::bool_,
                 boost::json::kind::null}) {
    // A kind has to turn up somewhere in the pages together, not in each one.
    EXPECT_TRUE(seen.count(k)) << static_cast<int>(k);
  }
  sim_test::Fetched monitor = client_.Do({.url = sim_.LuaURL() + "/internet/inetstat_monitor.lua?sid=" + sid});
  EXPECT_EQ(monitor.status, 200);
  // This page has an array at the root. parse without an error code throws on bad JSON, which
  // GoogleTest reports as a failure.
  EXPECT_TRUE(boost::json::parse(monitor.body).is_array());
}

}  // namespace
