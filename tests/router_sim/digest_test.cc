// The control URLs' digest check accepts exactly the right answers: the
// expected hashes are built here by hand, following RFC 2617.
#include <gtest/gtest.h>

#include "fetch.h"
#include "router-sim/router_sim.h"
#include "util/hash.h"

namespace {

// The service whose control URL the tests post to. The SOAPAction header is built from it as well:
// this type, then "#GetInfo".
constexpr char kType[] = "urn:dslforum-org:service:DeviceInfo:1";

// Returns the quoted value of a challenge parameter, or an empty string when name=" does not
// occur. For realm="x" the two extra characters skipped are the equals sign and the opening quote,
// and the value ends before the next quote. Unquoted parameters such as algorithm=MD5 and
// stale=true are out of its reach, so the tests look for those with find.
std::string Param(const std::string& challenge, const std::string& name) {
  std::size_t at = challenge.find(name + "=\"");
  if (at == std::string::npos) return {};
  at += name.size() + 2;
  return challenge.substr(at, challenge.find('"', at) - at);
}

// The ingredients of one Authorization header. As they stand they make a right answer; a test
// overrides one field by designated initializer to spoil just that part. Password and method enter
// the hash alone, while the other fields are also sent in the header.
struct Answer {
  std::string user = "admin";
  std::string password = "s3cret";
  std::string realm;  // empty: the challenge's
  std::string method = "POST";
  std::string uri;    // empty: the request's control path
  std::string qop = "auth";
  std::string nonce;  // empty: the challenge's
  std::string nc = "00000001";
};

// Fills the empty fields from the challenge and the path, hashes them, and puts the same values in
// the header. A changed realm, nonce, uri or count therefore still agrees with its own hash, so a
// refusal has to come from checking the field itself and not from a hash mismatch.
std::string Authorization(const std::string& challenge, const Answer& a, const std::string& path) {
  std::string realm = a.realm.empty() ? Param(challenge, "realm") : a.realm;
  std::string nonce = a.nonce.empty() ? Param(challenge, "nonce") : a.nonce;
  std::string uri = a.uri.empty() ? path : a.uri;
  std::string ha1 = util::Md5Hex(a.user + ":" + realm + ":" + a.password);
  std::string ha2 = util::Md5Hex(a.method + ":" + uri);
  // The client nonce is a fixed literal. It has to stay the same here and in the header below, or
  // the hash would no longer belong to the parameters sent.
  std::string response = util::Md5Hex(ha1 + ":" + nonce + ":" + a.nc + ":0a1b2c3d4e5f6789:" + a.qop + ":" + ha2);
  return "Authorization: Digest username=\"" + a.user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
         "\", uri=\"" + uri + "\", cnonce=\"0a1b2c3d4e5f6789\", nc=" + a.nc + ", qop=" + a.qop +
         ", response=\"" + response + "\", algorithm=MD5";
}

// The simulator starts in SetUp and not in the constructor, because ASSERT_TRUE returns from the
// function it is used in and a constructor does not allow that. The control path is looked up once
// the simulator runs, and Post falls back on it.
class Digest : public ::testing::Test {
 protected:
  Digest() : sim_({.username = "admin", .password = "s3cret"}) {}
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    path_ = sim_.ControlPath(kType);
  }
  // An empty authorization sends no such header, which is how Challenge provokes its 401; an empty
  // path means the DeviceInfo control path.
  sim_test::Fetched Post(const std::string& authorization, const std::string& path = {}) {
    std::string p = path.empty() ? path_ : path;
    sim_test::Call c{.method = "POST", .url = sim_.BaseURL() + p, .body = sim_test::SoapBody(kType, "GetInfo")};
    c.headers = {"Content-Type: text/xml; charset=\"utf-8\"", std::string("SOAPAction: ") + kType + "#GetInfo"};
    if (!authorization.empty()) c.headers.push_back(authorization);
    return client_.Do(c);
  }
  // Uses EXPECT_EQ since a fatal assertion cannot be used in a function that returns a value.
  // After a failure here the caller goes on with whatever header came.
  std::string Challenge() {
    sim_test::Fetched f = Post("");
    EXPECT_EQ(f.status, 401);
    return f.Header("WWW-Authenticate");
  }
  router_sim::RouterSim sim_;
  sim_test::Client client_;
  std::string path_;
};

TEST_F(Digest, ChallengeOffersMd5WithQopAuth) {
  std::string c = Challenge();
  EXPECT_TRUE(c.starts_with("Digest ")) << c;
  EXPECT_EQ(Param(c, "realm"), "Zavrik SOAP-Auth");
  EXPECT_EQ(Param(c, "qop"), "auth");
  EXPECT_FALSE(Param(c, "nonce").empty());
  // Searched for directly, as Param finds quoted values only.
  EXPECT_NE(c.find("algorithm=MD5"), std::string::npos);
}

TEST_F(Digest, AcceptsTheRightAnswerOnly) {
  struct Case {
    const char* what;
    Answer answer;
    long want;
  } cases[] = {
      {"right", {}, 200},
      {"wrong password", {.password = "S3cret"}, 401},
      {"wrong user", {.user = "root"}, 401},
      {"wrong realm", {.realm = "other"}, 401},
      {"hash over GET", {.method = "GET"}, 401},
      {"unknown nonce", {.nonce = "00112233aabbccdd"}, 401},
      {"qop missing from the hash", {.qop = "auth-int"}, 401},
      // A value computed for another control URL is refused, although its
      // hash matches the uri it names.
      {"uri of another service", {.uri = "/upnp/control/hosts"}, 401},
      {"uri with a query the request lacks", {.uri = "/upnp/control/deviceinfo?x=1"}, 401},
      {"count in lower-case hexadecimal", {.nc = "0000000a"}, 200},
      {"count in upper-case hexadecimal", {.nc = "0000000A"}, 401},
      {"count of seven digits", {.nc = "0000001"}, 401},
      {"count that is no number", {.nc = "0000000g"}, 401},
  };
  for (const Case& c : cases) {
    // A new challenge for each case keeps the cases apart: most use the count 00000001, which the
    // first case would already have spent on a shared nonce.
    std::string challenge = Challenge();
    sim_test::Fetched f = Post(Authorization(challenge, c.answer, path_));
    EXPECT_EQ(f.status, c.want) << c.what;
    if (c.want == 401) {
      // A refusal must offer another nonce than the one just tried, so that the client can start
      // again; an accepted request must show the action's result in its body and not merely a 200.
      EXPECT_NE(Param(f.Header("WWW-Authenticate"), "nonce"), Param(challenge, "nonce")) << c.what;
    } else {
      EXPECT_NE(f.body.find("<NewModelName>"), std::string::npos) << c.what;
    }
  }
}

// One nonce is used throughout the first part. Its counts 1, 3 and 2 are each accepted once, in
// that order, and repeating 1 or 3 is refused, so what matters is whether a count was seen and not
// whether it is the highest.
TEST_F(Digest, EachCountOncePerNonceUntilTheNonceExpires) {
  const std::string challenge = Challenge();
  auto auth = [&](const char* nc) { return Authorization(challenge, {.nc = nc}, path_); };
  EXPECT_EQ(Post(auth("00000001")).status, 200);
  EXPECT_EQ(Post(auth("00000001")).status, 401);  // a replay
  EXPECT_EQ(Post(auth("00000003")).status, 200);  // counts may skip
  EXPECT_EQ(Post(auth("00000002")).status, 200);  // and come out of order
  EXPECT_EQ(Post(auth("00000003")).status, 401);
  // With the clock moved on 299 s the nonce still serves; one more second makes 300 and it is too
  // old. Count 5 is unused and its hash is right, so age alone explains the refusal, which
  // stale=true tells the client.
  sim_.AdvanceClock(std::chrono::seconds(299));
  EXPECT_EQ(Post(auth("00000004")).status, 200);
  sim_.AdvanceClock(std::chrono::seconds(1));
  sim_test::Fetched f = Post(auth("00000005"));
  EXPECT_EQ(f.status, 401);
  EXPECT_NE(f.Header("WWW-Authenticate").find("stale=true"), std::string::npos);

  const std::string next = Challenge();
  EXPECT_EQ(Post(Authorization(next, {}, path_)).status, 200);
  // Ends the nonce without moving the clock. Count 2 has not been used on it, so the 401 cannot be
  // taken for a replay.
  sim_.ExpireNonces();
  EXPECT_EQ(Post(Authorization(next, {.nc = "00000002"}, path_)).status, 401);
}

// Posts GetInfo to sim's control URL with the Authorization header given.
auto Poster(router_sim::RouterSim& sim, sim_test::Client& client) {
  // Holds sim and client by reference, so both must outlive the returned function. The path is
  // copied once, when Poster is called, which the tests do after Start.
  return [&sim, &client, path = sim.ControlPath(kType)](const std::string& authorization) {
    sim_test::Call c{.method = "POST", .url = sim.BaseURL() + path, .body = sim_test::SoapBody(kType, "GetInfo")};
    c.headers = {std::string("SOAPAction: ") + kType + "#GetInfo"};
    if (!authorization.empty()) c.headers.push_back(authorization);
    return client.Do(c);
  };
}

// Strict: counts must come in order; one below the highest seen is refused
// like a replay, with a fresh nonce that works from 1 again.
TEST(DigestStrict, ACountBelowTheHighestSeenIsRefused) {
  router_sim::RouterSim sim({.username = "admin", .password = "s3cret", .strict_nonce_count = true});
  ASSERT_TRUE(sim.Start());
  sim_test::Client client;
  const std::string path = sim.ControlPath(kType);
  auto post = Poster(sim, client);
  // Posting without credentials brings the 401 whose header carries the first nonce.
  const std::string challenge = post("").Header("WWW-Authenticate");
  auto auth = [&](const char* nc) { return Authorization(challenge, {.nc = nc}, path); };
  EXPECT_EQ(post(auth("00000001")).status, 200);
  EXPECT_EQ(post(auth("00000003")).status, 200);  // counts may still skip
  // Count 2 is unused but lies below 3, the highest seen. The fixture's simulator accepts the same
  // sequence, so the difference is due to strict_nonce_count.
  sim_test::Fetched late = post(auth("00000002"));
  EXPECT_EQ(late.status, 401);
  const std::string fresh = late.Header("WWW-Authenticate");
  EXPECT_NE(Param(fresh, "nonce"), Param(challenge, "nonce"));
  // The refusal leaves the old nonce and its highest count alone: 4 is above 3 and is accepted,
  // even though a fresh nonce has been handed out meanwhile.
  EXPECT_EQ(post(auth("00000004")).status, 200) << "the old nonce goes on in order";
  EXPECT_EQ(post(Authorization(fresh, {}, path)).status, 200);
}

TEST(DigestRotation, ANonceServesItsNumberOfUsesThenIsStale) {
  // Two uses per nonce: counts 1 and 2 are served and 3 is answered as stale. The new nonce in
  // that answer works at once, without another bare request.
  router_sim::RouterSim sim({.username = "admin", .password = "s3cret", .nonce_uses = 2});
  ASSERT_TRUE(sim.Start());
  sim_test::Client client;
  const std::string path = sim.ControlPath(kType);
  auto post = Poster(sim, client);
  sim_test::Fetched first = post("");
  ASSERT_EQ(first.status, 401);
  const std::string challenge = first.Header("WWW-Authenticate");
  EXPECT_EQ(post(Authorization(challenge, {.nc = "00000001"}, path)).status, 200);
  EXPECT_EQ(post(Authorization(challenge, {.nc = "00000002"}, path)).status, 200);
  sim_test::Fetched used_up = post(Authorization(challenge, {.nc = "00000003"}, path));
  EXPECT_EQ(used_up.status, 401);
  EXPECT_NE(used_up.Header("WWW-Authenticate").find("stale=true"), std::string::npos);
  EXPECT_NE(Param(used_up.Header("WWW-Authenticate"), "nonce"), Param(challenge, "nonce"));
  EXPECT_EQ(post(Authorization(used_up.Header("WWW-Authenticate"), {}, path)).status, 200);
  // The two are the bare first request and the used-up nonce; the three accepted posts do not
  // count. Clearing the recorded requests sets the number back to 0.
  EXPECT_EQ(sim.UnauthorizedAnswered(), 2u);
  sim.ClearRequests();
  EXPECT_EQ(sim.UnauthorizedAnswered(), 0u);
}

TEST(DigestOff, WithoutCredentialsOrWhenDisabledNoChallenge) {
  // Two ways to have no check: no credentials set, or credentials set with digest_auth off. In
  // both, a request without an Authorization header is answered 200.
  for (router_sim::Options o : {router_sim::Options{}, router_sim::Options{.username = "a", .password = "b", .digest_auth = false}}) {
    router_sim::RouterSim sim(o);
    ASSERT_TRUE(sim.Start());
    sim_test::Client client;
    sim_test::Call c{.method = "POST", .url = sim.BaseURL() + sim.ControlPath(kType),
                     .body = sim_test::SoapBody(kType, "GetInfo"),
                     .headers = {std::string("SOAPAction: ") + kType + "#GetInfo"}};
    EXPECT_EQ(client.Do(c).status, 200);
  }
}

}  // namespace
