/*
 * Checks the two-step login: a first request without parameters, whose answer holds either a
 * usable session id or a challenge, and a second that answers the challenge. Login fills
 * SessionInfo from each answer but sets the session's SID only on success, so many tests start
 * with a known SID and look at it afterwards. Some tests use the simulator's real login, others
 * replace its answer with XML built by Answer. The number of login requests shows at which step
 * Login stopped.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "router-sim/router_sim.h"
#include "util/hash.h"
#include "zavrik_lua/lua_sim.h"
#include "zavrik_lua/load.h"
#include "zavrik_lua/login.h"

namespace {

using zavrik_lua::Login;
using zavrik_lua::LuaSession;

constexpr const char* kNoSidMessage = "LUA login failed - no SID received - check username and password";

// A login answer with the elements that are given.
std::string Answer(std::optional<std::string> sid, std::optional<std::string> challenge = std::nullopt,
                   std::optional<std::string> block_time = std::nullopt,
                   std::optional<std::string> rights = std::nullopt) {
  // An absent argument leaves its element out, while an empty string gives an empty element; Login
  // treats the two differently for stored fields. Values go in unescaped, so a caller has to write
  // & as &amp;.
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><SessionInfo>";
  if (sid) xml += "<SID>" + *sid + "</SID>";
  if (challenge) xml += "<Challenge>" + *challenge + "</Challenge>";
  if (block_time) xml += "<BlockTime>" + *block_time + "</BlockTime>";
  if (rights) xml += "<Rights>" + *rights + "</Rights>";
  return xml + "<Users><User last=\"1\">admin</User></Users></SessionInfo>";
}

// The challenge that a login query answers.
std::string ChallengeOf(std::string_view query) {
  // Takes the text between the first = and the first -, so "response=ab12-9f&user=x" gives ab12.
  // It does not suit a challenge that holds a - itself.
  const auto start = query.find('=') + 1;
  return std::string(query.substr(start, query.find('-') - start));
}

std::string Response(const std::string& challenge, const std::string& password) {
  // The challenge goes out readable, followed by the lowercase hex MD5 of challenge, hyphen and
  // password in UTF-16LE.
  return "response=" + challenge + "-" + util::HexLower(zavrik_lua::utf16leMd5(challenge + "-" + password));
}

class LoginTest : public testing::Test {
 protected:
  void SetUp() override { sim_ = lua_test::StartSim(); }

  LuaSession Session(std::string user = "admin", std::string password = "secret") {
    // The defaults are the account that a simulator started without arguments accepts.
    return LuaSession{sim_->LuaURL(), lua_test::Account(std::move(user), std::move(password)), "", {}};
  }

  // Every login answer from now on.
  void AnswerLogins(std::string body, int status = 200) {
    // Both requests of a login get this same body, so an all-zero SID with a challenge comes back
    // unchanged after the response.
    sim_->SetCustomAnswer(router_sim::kLoginPath, {status, "text/xml", std::move(body), {}});
  }

  std::vector<router_sim::LoggedRequest> LoginRequests() const {
    std::vector<router_sim::LoggedRequest> out;
    for (auto& r : sim_->Requests()) {
      if (r.path == router_sim::kLoginPath) out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<router_sim::RouterSim> sim_;
};

TEST_F(LoginTest, RightPasswordAnswersTheChallenge) {
  LuaSession s = Session();
  // The Login in the message runs only after the first has failed, to fetch its text; a passing
  // test makes just one login.
  ASSERT_TRUE(Login(lua_test::Client(), s)) << Login(lua_test::Client(), s).error().message;
  EXPECT_EQ(s.SID.size(), 16u);
  EXPECT_NE(s.SID, router_sim::kNoSid);
  EXPECT_EQ(s.SID, s.SessionInfo.SID);
  EXPECT_EQ(s.SessionInfo.BlockTime, 0);

  const auto requests = LoginRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, "");
  // The challenge is read back from the request, as the test cannot know it beforehand.
  const std::string challenge = ChallengeOf(requests[1].query);
  EXPECT_EQ(requests[1].query, Response(challenge, "secret") + "&user=admin");
}

TEST_F(LoginTest, AgainOnAValidSessionStartsWithoutParameters) {
  LuaSession s = Session();
  ASSERT_TRUE(Login(lua_test::Client(), s));
  const std::string first = s.SID;
  sim_->ClearRequests();
  ASSERT_TRUE(Login(lua_test::Client(), s));
  const auto requests = LoginRequests();
  ASSERT_EQ(requests.size(), 2u);
  // The old id is not offered to the router, so the login goes through a new challenge and ends
  // with a different id.
  EXPECT_EQ(requests[0].query, "");
  EXPECT_FALSE(s.SID.empty());
  EXPECT_NE(s.SID, first);
}

TEST_F(LoginTest, WrongPasswordKeepsTheOldSid) {
  LuaSession s = Session("admin", "wrong");
  s.SID = "expired";
  auto status = Login(lua_test::Client(), s);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, kNoSidMessage);
  // A failed login leaves the session's id untouched, even though the answers were decoded.
  EXPECT_EQ(s.SID, "expired");
  EXPECT_EQ(LoginRequests().size(), 2u);
}

TEST(LoginBlocked, BlockTimeInTheSecondAndThenTheFirstAnswer) {
  router_sim::Options options;
  // With a limit of two, the first failure is an ordinary refusal. The second reaches the limit,
  // so the answer to its response already reports the block. The third attempt stops at the first
  // answer and sends no response.
  options.failed_logins_before_block = 2;
  options.block_time = std::chrono::seconds(10);
  auto simp = lua_test::StartSim("admin", "secret", options);
  router_sim::RouterSim& sim = *simp;
  // With the clock frozen the remaining time stays at exactly 10 seconds, however long the steps
  // take.
  sim.FreezeClock(router_sim::Clock::now());
  LuaSession s{sim.LuaURL(), lua_test::Account("admin", "wrong"), "", {}};
  struct Step {
    std::string want_error;
    std::size_t want_requests;
  } steps[] = {
      {kNoSidMessage, 2},
      {"To many failed logins, login blocked for 10 seconds", 2},  // the response's answer
      {"To many failed logins, login blocked for 10 seconds", 1},  // the first answer already
  };
  for (const Step& step : steps) {
    sim.ClearRequests();
    auto status = Login(lua_test::Client(), s);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, step.want_error);
    EXPECT_EQ(sim.Requests().size(), step.want_requests) << step.want_error;
    EXPECT_EQ(s.SID, "");
  }
  // Nothing waits: once the time is over the right password gets in.
  sim.AdvanceClock(std::chrono::seconds(10));
  s.Credentials = lua_test::Account("admin", "secret");
  EXPECT_TRUE(Login(lua_test::Client(), s));
}

TEST_F(LoginTest, EmptyPasswordStillSendsAResponse) {
  // The simulator has to be replaced before Session() is called, which reads the address from it.
  // An empty password is hashed as the challenge and a hyphen, not skipped.
  sim_ = lua_test::StartSim("admin", "");
  LuaSession s = Session("admin", "");
  ASSERT_TRUE(Login(lua_test::Client(), s)) << Login(lua_test::Client(), s).error().message;
  const auto requests = LoginRequests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string challenge = ChallengeOf(requests[1].query);
  EXPECT_EQ(requests[1].query, Response(challenge, "") + "&user=admin");
}

TEST_F(LoginTest, UserNameIsPercentEncoded) {
  sim_ = lua_test::StartSim("a&b c=d~._-");
  LuaSession s = Session("a&b c=d~._-");
  ASSERT_TRUE(Login(lua_test::Client(), s)) << Login(lua_test::Client(), s).error().message;
  const auto requests = LoginRequests();
  ASSERT_GE(requests.size(), 2u);
  // A raw & would end the user parameter, so it goes out as %26. The blank becomes %20, not +, and
  // the characters ~._- stay as they are.
  EXPECT_TRUE(requests[1].query.ends_with("&user=a%26b%20c%3Dd~._-")) << requests[1].query;
}

// A router's challenge and session id holding characters that end or add
// a parameter go out percent-encoded: they cannot change the request, and
// an error text hides them whole.
TEST_F(LoginTest, ChallengeAndSessionIdCannotAddParameters) {
  const std::string challenge = "c1&sid=x#y @z";
  // The XML holds &amp;, which decodes to the & in challenge above. The hash is made over the
  // decoded text, and only the copy that is sent gets encoded.
  AnswerLogins(Answer("0000000000000000", "c1&amp;sid=x#y @z"));
  LuaSession s = Session();
  // This login has to fail, as the second answer again has the all-zero SID; what counts is the
  // request it sent.
  EXPECT_FALSE(Login(lua_test::Client(), s));
  const auto requests = LoginRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].query, "response=c1%26sid%3Dx%23y%20%40z-" +
                                   util::HexLower(zavrik_lua::utf16leMd5(challenge + "-secret")) + "&user=admin");

  sim_->SetCustomAnswer(router_sim::kDataPath, {200, "application/json", "{}", {}});
  // Setting the id by hand makes LoadData go straight to the page. The id is encoded, while the
  // page's own parameters follow as written.
  s.SID = "a&page=x#b";
  ASSERT_TRUE(zavrik_lua::LoadData(lua_test::Client(), s, {"GET:data.lua", "page=netDev"}));
  EXPECT_EQ(sim_->Requests().back().query, "sid=a%26page%3Dx%23b&page=netDev");
}

// Answers the simulator is made to give, for both requests of a login.
TEST_F(LoginTest, AnswerTable) {
  // BlockTime is looked at first and blocks even when a valid SID is there; blanks around it are
  // ignored, and an empty or negative one does not block. The SID is compared untrimmed with
  // sixteen zeros, so fifteen zeros, or sixteen between blanks, pass as a session. Without a SID
  // element no response is sent, even if a challenge is there. The HTTP status plays no part: a
  // 404 with a proper document logs in.
  struct Case {
    const char* what;
    std::string answer;
    int status;
    std::string want_error;  // empty: success
    std::string want_sid;    // the session's SID afterwards
    std::size_t want_requests;
  } cases[] = {
      {"existing SID in the first answer", Answer("0123456789abcdef", "c1", "0"), 200, "", "0123456789abcdef", 1},
      {"all-zero SID with blanks", Answer(" 0000000000000000 ", "c1"), 200, "", " 0000000000000000 ", 1},
      {"fifteen zeros", Answer("000000000000000", "c1"), 200, "", "000000000000000", 1},
      {"all-zero SID, no challenge", Answer("0000000000000000"), 200, kNoSidMessage, "old", 1},
      {"all-zero SID, empty challenge", Answer("0000000000000000", ""), 200, kNoSidMessage, "old", 1},
      {"all-zero SID both times", Answer("0000000000000000", "c1", "0"), 200, kNoSidMessage, "old", 2},
      {"no SID element", Answer(std::nullopt, "c1"), 200, kNoSidMessage, "old", 1},
      {"BlockTime in the first answer", Answer("0000000000000000", "c1", "10"), 200,
       "To many failed logins, login blocked for 10 seconds", "old", 1},
      {"BlockTime with blanks", Answer("0123456789abcdef", "c1", " 5\n"), 200,
       "To many failed logins, login blocked for 5 seconds", "old", 1},
      {"empty BlockTime", Answer("0123456789abcdef", "c1", ""), 200, "", "0123456789abcdef", 1},
      {"negative BlockTime", Answer("0123456789abcdef", "c1", "-3"), 200, "", "0123456789abcdef", 1},
      {"non-numeric BlockTime", Answer("0123456789abcdef", "c1", "soon"), 200,
       "Error decoding SessionInfo: parsing \"soon\": invalid syntax", "old", 1},
      {"empty body", "", 200, "Error decoding SessionInfo: ", "old", 1},
      {"HTML error page", "<html><body><p>broken</body></html>", 500, "Error decoding SessionInfo: ", "old", 1},
      {"404 with an answer document", Answer("0123456789abcdef"), 404, "", "0123456789abcdef", 1},
      {"other root element", "<Other><SID>fedcba9876543210</SID></Other>", 200, "", "fedcba9876543210", 1},
  };
  for (const Case& c : cases) {
    sim_->ClearRequests();
    AnswerLogins(c.answer, c.status);
    LuaSession s = Session();
    // A recognizable earlier id shows whether a failed login has overwritten it.
    s.SID = "old";
    auto status = Login(lua_test::Client(), s);
    if (c.want_error.empty()) {
      EXPECT_TRUE(status) << c.what << ": " << status.error().message;
    } else if (status) {
      ADD_FAILURE() << c.what << ": no error";
    } else if (c.want_error.ends_with(": ")) {
      // A wanted text ending in ": " is only a prefix, since the XML parser's own wording follows
      // it.
      EXPECT_TRUE(status.error().message.starts_with(c.want_error)) << c.what << ": " << status.error().message;
    } else {
      EXPECT_EQ(status.error().message, c.want_error) << c.what;
    }
    EXPECT_EQ(s.SID, c.want_sid) << c.what;
    EXPECT_EQ(LoginRequests().size(), c.want_requests) << c.what;
  }
}

TEST_F(LoginTest, AnswersFillTheStoredRecordWithoutClearingIt) {
  LuaSession s = Session();
  AnswerLogins(Answer("0123456789abcdef", "c1", "0", "BoxAdmin"));
  ASSERT_TRUE(Login(lua_test::Client(), s));
  // This answer has no Challenge and no Rights, so the values of the first login must remain. An
  // element that is present but empty does overwrite, as the last answer shows for Rights.
  AnswerLogins(Answer("fedcba9876543210"));
  ASSERT_TRUE(Login(lua_test::Client(), s));
  EXPECT_EQ(s.SID, "fedcba9876543210");
  EXPECT_EQ(s.SessionInfo.Challenge, "c1");
  EXPECT_EQ(s.SessionInfo.Rights, "BoxAdmin");
  // Text elements are taken as they stand.
  AnswerLogins(Answer("abc", " c2 ", std::nullopt, ""));
  ASSERT_TRUE(Login(lua_test::Client(), s));
  EXPECT_EQ(s.SessionInfo.Challenge, " c2 ");
  EXPECT_EQ(s.SessionInfo.Rights, "");
}

TEST_F(LoginTest, BaseUrlIsUsedAsGiven) {
  LuaSession s = Session();
  // The extra slash leads to //login_sid.lua. The two paths answer with different ids, so the
  // resulting SID tells which one was asked.
  s.BaseURL += "/";
  AnswerLogins(Answer("0123456789abcdef"));
  sim_->SetCustomAnswer("//login_sid.lua", {200, "text/xml", Answer("fedcba9876543210"), {}});
  ASSERT_TRUE(Login(lua_test::Client(), s));
  EXPECT_EQ(s.SID, "fedcba9876543210");
}

TEST(LoginUnreachable, ClientErrorIsWrapped) {
  router_sim::RouterSim sim;
  ASSERT_TRUE(sim.Start());
  LuaSession s{sim.LuaURL(), lua_test::Account("admin", "secret"), "old", {}};
  sim.Stop();
  auto status = Login(lua_test::Client(), s);
  ASSERT_FALSE(status);
  // Only the prefix is fixed, as the rest is the HTTP client's own text.
  EXPECT_TRUE(status.error().message.starts_with("Error calling login_sid.lua: ")) << status.error().message;
  EXPECT_EQ(s.SID, "old");
}

}  // namespace
