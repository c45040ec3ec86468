#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "util/hash.h"
#include "zavrik_upnp/digest.h"
#include "zavrik_upnp/model.h"
#include "zavrik_upnp/test_model.h"

namespace zavrik_upnp {
namespace {

using testing::TestModel;
using ::testing::MatchesRegex;

// RFC 2617 section 3.2.2.1, qop "auth".
std::string Rfc2617Response(const std::string& user, const std::string& realm, const std::string& pass,
                            const std::string& method, const std::string& uri, const std::string& nonce,
                            const std::string& nc, const std::string& cnonce) {
  // The nonce count comes in as text, since the hash covers its eight hex digits as sent and not
  // the number.
  std::string a1 = util::Md5Hex(user + ":" + realm + ":" + pass);
  std::string a2 = util::Md5Hex(method + ":" + uri);
  return util::Md5Hex(a1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + a2);
}

// The fields of our header value, in order.
std::vector<std::pair<std::string, std::string>> Fields(std::string_view header) {
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(header.starts_with("Digest ")) << header;
  header.remove_prefix(7);
  std::vector<std::pair<std::string, std::string>> out;
  // Each round takes a name, its value and the separator off the front. From nc=00000001, qop=auth
  // it stores nc with 00000001 and leaves qop=auth for the next round.
  while (!header.empty()) {
    auto eq = header.find('=');
    std::string name(header.substr(0, eq));
    header.remove_prefix(eq + 1);
    std::string value;
    if (header.starts_with('"')) {
      // The search starts at 1 to skip the opening quote. For "ab" the closing quote is at 3, so
      // the value has 3 - 1 = 2 characters. Commas inside the quotes stay in the value, and
      // backslashes have no special meaning.
      auto close = header.find('"', 1);
      value = header.substr(1, close - 1);
      header.remove_prefix(close + 1);
    } else {
      auto comma = header.find(',');
      value = header.substr(0, comma);
      // The last field has no comma. substr cuts an overlong count down by itself, but
      // remove_prefix must not be given more than the size.
      header.remove_prefix(comma == std::string_view::npos ? header.size() : comma);
    }
    if (header.starts_with(", ")) header.remove_prefix(2);
    out.emplace_back(name, value);
  }
  return out;
}

std::map<std::string, std::string> FieldMap(std::string_view header) {
  // The vector needs a name so that both iterators come from the same object. The map sorts by
  // field name, so a check of the order has to use Fields.
  auto f = Fields(header);
  return {f.begin(), f.end()};
}

// The Authorization value of the test model's action answering challenge.
util::Expected<std::string> Answer(const TestModel& m, std::string_view challenge, std::string_view user,
                                   std::string_view password, std::uint32_t nc = 1) {
  auto c = ParseDigestChallenge(challenge);
  if (!c) return std::unexpected(c.error());
  return getDigestAuthHeader(*m.action, *c, nc, user, password);
}

TEST(Rfc2617, FormulaMatchesPublishedExample) {
  // Checks the reference formula itself, with a fixed cnonce and without the code under test, as
  // the later comparisons rest on it.
  EXPECT_EQ(Rfc2617Response("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                            "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b"),
            "6629fae49393a05397450978507c4ef1");
}

TEST(GetDigestAuthHeader, ComputedAsRfc2617) {
  TestModel m({}, {});
  auto h = Answer(m,
                  "Digest realm=\"testrealm@host.com\", qop=\"auth\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                  "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
                  "Mufasa", "Circle Of Life");
  ASSERT_TRUE(h) << h.error().message;
  auto f = Fields(*h);
  std::vector<std::string> names;
  for (auto& [n, v] : f) names.push_back(n);
  // The challenge carried an opaque value, and this list holds that it is not sent back.
  EXPECT_EQ(names, (std::vector<std::string>{"username", "realm", "nonce", "uri", "cnonce", "nc", "qop",
                                             "response", "algorithm"}));
  auto fm = FieldMap(*h);
  EXPECT_EQ(fm["username"], "Mufasa");
  EXPECT_EQ(fm["uri"], "/upnp/control/t");
  EXPECT_EQ(fm["nc"], "00000001");
  EXPECT_THAT(fm["cnonce"], MatchesRegex("[0-9a-f]{16}"));
  // The cnonce can't be known beforehand, so it is read from the header and put through the
  // formula. The method is POST, the one the SOAP request uses.
  EXPECT_EQ(fm["response"], Rfc2617Response("Mufasa", "testrealm@host.com", "Circle Of Life", "POST",
                                            "/upnp/control/t", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001",
                                            fm["cnonce"]));
  // Fields drops the quotes, so only this comparison of the whole text shows that nc, qop and
  // algorithm stand bare while the other values are quoted.
  EXPECT_EQ(*h, "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/upnp/control/t\", cnonce=\"" +
                    fm["cnonce"] + "\", nc=00000001, qop=auth, response=\"" + fm["response"] +
                    "\", algorithm=MD5");
}

TEST(GetDigestAuthHeader, FreshCnonceEachTimeAndTheCountGiven) {
  TestModel m({}, {});
  const char* challenge = "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"";
  // Both calls have the same input and the same count, so a difference in the response can only
  // come from the cnonce.
  auto a = FieldMap(*Answer(m, challenge, "u", "p"));
  auto b = FieldMap(*Answer(m, challenge, "u", "p"));
  EXPECT_NE(a["cnonce"], b["cnonce"]);
  EXPECT_NE(a["response"], b["response"]);
  EXPECT_EQ(a["nc"], "00000001");
  // 0x2a needs leading zeros (0000002a); the other two lie above the signed 32-bit range and must
  // not turn negative.
  for (std::uint32_t nc : {0x2au, 0xdeadbeefu, 0xffffffffu}) {
    auto f = FieldMap(*Answer(m, challenge, "u", "p", nc));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", nc);
    EXPECT_EQ(f["nc"], hex);
    EXPECT_EQ(f["response"], Rfc2617Response("u", "r", "p", "POST", "/upnp/control/t", "n", hex, f["cnonce"]));
  }
}

TEST(GetDigestAuthHeader, Errors) {
  // The scheme must be "Digest" and a space, in that case. Algorithm is checked before qop, so
  // auth-int with SHA-256 reports the algorithm. A missing qop counts as empty text, hence the two
  // spaces before "!=". After a comma a tab is not skipped, so that qop is not recognised.
  struct Case {
    const char* challenge;
    const char* want;
  } cases[] = {
      {"Digest", "WWW-Authentication header is not Digest: 'Digest'"},
      {"digest realm=\"r\", qop=\"auth\"", "WWW-Authentication header is not Digest: 'digest realm=\"r\", qop=\"auth\"'"},
      {"Basic realm=\"r\"", "WWW-Authentication header is not Digest: 'Basic realm=\"r\"'"},
      {"", "WWW-Authentication header is not Digest: ''"},
      {"Digest realm=\"r\", qop=\"auth\", algorithm=MD5-sess", "digest algorithm not supported: MD5-sess != MD5"},
      {"Digest realm=\"r\", qop=\"auth\", algorithm=md5", "digest algorithm not supported: md5 != MD5"},
      {"Digest realm=\"r\", qop=\"auth-int\", algorithm=SHA-256", "digest algorithm not supported: SHA-256 != MD5"},
      {"Digest realm=\"r\", nonce=\"n\"", "digest qop not supported:  != auth"},
      {"Digest realm=\"r\", qop=\"auth-int\"", "digest qop not supported: auth-int != auth"},
      {"Digest realm=\"r\", qop=\"Auth\"", "digest qop not supported: Auth != auth"},
      {"Digest realm=\"r\", qop=\"auth-int,auth\"", "digest qop not supported: auth-int != auth"},
      {"Digest realm=\"r\",\tqop=\"auth\"", "digest qop not supported:  != auth"},
  };
  TestModel m({}, {});
  for (const auto& c : cases) {
    auto h = Answer(m, c.challenge, "u", "p");
    ASSERT_FALSE(h) << c.challenge;
    EXPECT_EQ(h.error().message, c.want) << c.challenge;
  }
}

TEST(GetDigestAuthHeader, ParsingQuirks) {
  // The text is split at commas even inside quotes, so "a,b" yields a, and pieces without "=" are
  // passed over. Only the first "=" divides name and value, which keeps the padding of YWJjZA==. A
  // repeated name takes its last value, names are case-sensitive, and an empty algorithm passes
  // like a missing one.
  struct Case {
    const char* challenge;
    const char* realm;
    const char* nonce;
  } cases[] = {
      // The quoted list is cut at its comma; "auth-int\"" has no "=".
      {"Digest realm=\"r\", nonce=\"n\", qop=\"auth,auth-int\"", "r", "n"},
      {"Digest realm=\"a,b\", nonce=\"n\", qop=\"auth\"", "a", "n"},
      {"Digest realm=\"r\", nonce=\"YWJjZA==\", qop=\"auth\"", "r", "YWJjZA=="},
      {"Digest   realm  =  \"r\"  ,nonce= n ,qop=auth", "r", "n"},
      {"Digest realm=\"first\", realm=\"second\", nonce=\"n\", qop=\"auth\"", "second", "n"},
      {"Digest qop=\"auth\"", "", ""},
      {"Digest Realm=\"x\", qop=auth, nonce=n, algorithm=\"\"", "", "n"},
      {"Digest realm=\"\tr\", nonce=\"n\", qop=\"auth\", junk", "\tr", "n"},
  };
  TestModel m({}, {});
  for (const auto& c : cases) {
    auto h = Answer(m, c.challenge, "u", "p");
    ASSERT_TRUE(h) << c.challenge << ": " << h.error().message;
    EXPECT_THAT(*h, ::testing::HasSubstr(std::string("realm=\"") + c.realm + "\", nonce=\"" + c.nonce + "\","))
        << c.challenge;
    // The response is read back from the same header, so this holds the shape of the tail and not
    // the hash.
    EXPECT_TRUE(h->ends_with(", qop=auth, response=\"" + FieldMap(*h)["response"] + "\", algorithm=MD5"))
        << *h;
  }
}

// The realm and the nonce go back between double quotes as they came: one
// that would end the quoted text or the header is refused (a tab may stay).
TEST(ParseDigestChallenge, ValuesThatCannotGoBackUnescapedAreRefused) {
  const std::string tail = " holds a double quote, a backslash or a control character";
  struct Case {
    std::string challenge;
    std::string want;  // empty: accepted
  } cases[] = {
      {"Digest realm=\"in\"side\", nonce=\"n\", qop=\"auth\"", "digest realm not supported: \"in\\\"side\"" + tail},
      {"Digest realm=\"r\\\"\", nonce=\"n\", qop=\"auth\"", "digest realm not supported: \"r\\\\\"" + tail},
      {"Digest realm=\"a\r\nX: y\", nonce=\"n\", qop=\"auth\"", "digest realm not supported: \"a\\\\r\\\\nX: y\"" + tail},
      {std::string("Digest realm=\"a") + '\0' + "b\", nonce=\"n\", qop=\"auth\"",
       "digest realm not supported: \"a\\\\x00b\"" + tail},
      {"Digest realm=\"r\", nonce=\"n\x7f\", qop=\"auth\"", "digest nonce not supported: \"n\\\\x7f\"" + tail},
      {"Digest realm=\"r\", nonce=\"n\"o\", qop=\"auth\"", "digest nonce not supported: \"n\\\"o\"" + tail},
      {"Digest realm=\"r\", nonce=n\\o, qop=\"auth\"", "digest nonce not supported: \"n\\\\o\"" + tail},
      // The checks of algorithm and qop come first.
      {"Digest realm=\"in\"side\", qop=\"auth-int\"", "digest qop not supported: auth-int != auth"},
      {"Digest realm=\"\tr\", nonce=\"n\tn\", qop=\"auth\"", ""},
      {"Digest realm=\"F\xc3\xbc Box\", nonce=\"n\", qop=\"auth\"", ""},
  };
  for (const Case& c : cases) {
    auto parsed = ParseDigestChallenge(c.challenge);
    if (c.want.empty()) {
      EXPECT_TRUE(parsed) << c.challenge << ": " << parsed.error().message;
    } else {
      ASSERT_FALSE(parsed) << c.challenge;
      EXPECT_EQ(parsed.error().message, c.want);
    }
  }
}

TEST(GetDigestAuthHeader, UserNameAndControlUrlMustGoBetweenQuotesAsTheyAre) {
  TestModel m({}, {});
  const char* challenge = "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"";
  // The challenge is fine here, so the refusal comes from building the header. The message does
  // not repeat the user name.
  for (const char* user : {"a\"b", "a\\b", "a\r\nb", "a\nb", "\x01"}) {
    auto h = Answer(m, challenge, user, "p");
    ASSERT_FALSE(h) << user;
    EXPECT_EQ(h.error().message, "digest user name holds a double quote, a backslash or a control character");
  }
  EXPECT_TRUE(Answer(m, challenge, "a\tb c\xc3\xa4", "p"));

  TestModel quoted({}, {});
  // The URL is changed after the model was built and must still take effect, so the action has to
  // read it from its service at the time of the call.
  quoted.root.Device.Services[0].ControlURL = "/upnp/control/t\", x=\"y";
  auto h = Answer(quoted, challenge, "u", "p");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message, "digest uri (control URL) not supported: \"/upnp/control/t\\\", x=\\\"y\" holds a "
                               "double quote, a backslash or a control character");
}

TEST(ParseDigestChallenge, LongChallengesAreRefusedWithoutQuotingThem) {
  const std::string head = "Digest realm=\"r\", qop=\"auth\", nonce=\"";
  // The nonce length that brings the whole challenge exactly to the limit, less the closing quote:
  // with 4096 and a head of 37 bytes, 4096 - 37 - 1 = 4058.
  const std::size_t room = kMaxDigestChallenge - head.size() - 1;
  EXPECT_TRUE(ParseDigestChallenge(head + std::string(room, 'a') + "\""));
  for (std::size_t nonce : {room + 1, std::size_t{90000}}) {
    const std::string challenge = head + std::string(nonce, 'a') + "\"";
    auto c = ParseDigestChallenge(challenge);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, "digest challenge of " + std::to_string(challenge.size()) + " bytes, more than 4096");
  }
  // The error for another scheme quotes the header, so a long one must not get into the message by
  // that way either.
  auto basic = ParseDigestChallenge("Basic " + std::string(5000, 'x'));
  ASSERT_FALSE(basic);
  EXPECT_LT(basic.error().message.size(), 100u);
}

// The two differ in the nonce alone, so a count that starts over can only be due to it.
constexpr char kChallengeN1[] = "Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"";
constexpr char kChallengeN2[] = "Digest realm=\"r\", nonce=\"n2\", qop=\"auth\"";

TEST(DigestSession, CountsPerNonceAcrossReplacementsAndForgetting) {
  DigestSession s;
  EXPECT_FALSE(s.Next());  // nothing before the first challenge

  auto t = s.Replace(kChallengeN1);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->challenge.nonce, "n1");
  EXPECT_EQ(t->nc, 1u);
  EXPECT_EQ(s.Next()->nc, 2u);
  EXPECT_EQ(s.Next()->nc, 3u);
  // The same nonce again (an overlapping call met it too): counts go on.
  EXPECT_EQ(s.Replace(kChallengeN1)->nc, 4u);
  // A new nonce starts over.
  t = s.Replace(kChallengeN2);
  EXPECT_EQ(t->challenge.nonce, "n2");
  EXPECT_EQ(t->nc, 1u);
  auto n = s.Next();
  EXPECT_EQ(n->nc, 2u);
  EXPECT_EQ(n->challenge.nonce, "n2");

  // Forgotten after a refusal: nothing is sent, but a router that offers
  // the nonce again gets counts it has not seen.
  s.Forget(n->generation);
  EXPECT_FALSE(s.Next());
  // Replace gave n2 the count 1 and Next the count 2 before it was forgotten, hence 3.
  EXPECT_EQ(s.Replace(kChallengeN2)->nc, 3u);
}

TEST(DigestSession, ForgetsOnlyTheChallengeTheRefusedRequestCarried) {
  DigestSession s;
  // Both tickets are kept for their generations. The second Replace makes the first generation
  // stale, and forgetting a stale one must leave the current challenge in place.
  auto old = s.Replace(kChallengeN1);
  auto fresh = s.Replace(kChallengeN2);
  s.Forget(old->generation);  // a late refusal of a request under n1
  ASSERT_TRUE(s.Next());
  s.Forget(fresh->generation);
  EXPECT_FALSE(s.Next());
}

TEST(DigestSession, AChallengeThatCannotBeAnsweredLeavesNothingRemembered) {
  for (std::string bad : {std::string("Basic realm=\"x\""), std::string("Digest nonce=\"n\", qop=\"auth-int\""),
                          "Digest realm=\"r\", qop=\"auth\", nonce=\"" + std::string(90000, 'n') + "\""}) {
    DigestSession s;
    // A good challenge is stored first, so that the failed Replace has something to drop. If n1
    // stayed, Next would go on answering under it.
    ASSERT_TRUE(s.Replace(kChallengeN1));
    EXPECT_FALSE(s.Replace(bad));
    EXPECT_FALSE(s.Next()) << bad.substr(0, 40);
  }
}

TEST(DigestSessionConcurrency, OverlappingCallersNeverShareACount) {
  DigestSession s;
  ASSERT_TRUE(s.Replace(kChallengeN1));
  constexpr int kThreads = 8, kEach = 500;
  // Sized before the threads start: each thread appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<std::uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Now and then a caller meets the same challenge again.
        auto ticket = i % 50 == 0 ? s.Replace(kChallengeN1) : util::Expected<DigestTicket>(*s.Next());
        seen[t].push_back(ticket->nc);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint32_t> all;
  for (const auto& v : seen) all.insert(v.begin(), v.end());
  // The setup used count 1, leaving 2 to 4001 for the 8 * 500 = 4000 calls. With 4000 distinct
  // values between those ends, no count was given twice or left out.
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(*all.begin(), 2u);
  EXPECT_EQ(*all.rbegin(), std::uint32_t{kThreads * kEach + 1});
}

}  // namespace
}  // namespace zavrik_upnp
