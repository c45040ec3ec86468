/*
 * Tests the checking of HTTP Basic credentials against bcrypt hashes. Make turns a user list into
 * a BasicAuth, and Basic builds the Authorization value given to Allows. A pair that passed once
 * is remembered and later accepted without bcrypt, so the order of calls within a test matters.
 * The last test covers hashes and user names that Create must refuse.
 */
#include "net/basic_auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/bcrypt_hash.h"
#include "util/base64.h"

namespace net {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing_auth::BcryptHash;

std::string Basic(const std::string& user_and_password) { return "Basic " + util::Base64Encode(user_and_password); }

// Reports a failed Create and returns null; the callers assert on that before using the pointer.
std::shared_ptr<const BasicAuth> Make(std::vector<BasicAuth::User> users) {
  auto auth = BasicAuth::Create(std::move(users), "zavrik_exporter");
  EXPECT_TRUE(auth) << auth.error().message;
  return auth ? *auth : nullptr;
}

TEST(BasicAuth, ChecksAHashOfEachPrefix) {
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    const std::string hash = BcryptHash("s3cret", prefix);
    ASSERT_TRUE(hash.starts_with(prefix)) << hash;
    auto auth = Make({{"alice", hash}});
    ASSERT_NE(auth, nullptr);
    EXPECT_TRUE(auth->Allows(Basic("alice:s3cret"))) << prefix;
    // A trailing space is part of the password, so nothing may be trimmed after decoding.
    EXPECT_FALSE(auth->Allows(Basic("alice:s3cret "))) << prefix;
    EXPECT_FALSE(auth->Allows(Basic("alice:"))) << prefix;
  }
}

TEST(BasicAuth, RememberedCheckAcceptsOnlyTheRememberedPair) {
  auto auth = Make({{"alice", BcryptHash("s3cret")}, {"bob", BcryptHash("hunter2")}});
  ASSERT_NE(auth, nullptr);
  EXPECT_TRUE(auth->Allows(Basic("alice:s3cret")));
  EXPECT_TRUE(auth->Allows(Basic("alice:s3cret")));  // remembered
  EXPECT_FALSE(auth->Allows(Basic("alice:wrong")));  // after a right one
  EXPECT_FALSE(auth->Allows(Basic("alice:s3cret\n")));
  EXPECT_TRUE(auth->Allows(Basic("alice:s3cret")));  // a wrong one does not evict it
  // Another user's remembered password is no key to this one.
  EXPECT_FALSE(auth->Allows(Basic("bob:s3cret")));
  EXPECT_TRUE(auth->Allows(Basic("bob:hunter2")));
  // The reverse of the check above: bob's password is remembered by now, yet it must not open
  // alice's account.
  EXPECT_FALSE(auth->Allows(Basic("alice:hunter2")));
  EXPECT_FALSE(auth->Allows(Basic("carol:s3cret")));
}

TEST(BasicAuth, ConcurrentChecksShareTheRememberedPairs) {
  auto auth = Make({{"alice", BcryptHash("s3cret")}, {"bob", BcryptHash("hunter2")}});
  ASSERT_NE(auth, nullptr);
  std::atomic<int> wrong_answers{0};
  std::vector<std::thread> threads;
  // Even threads use alice and odd ones bob, so both pairs are checked and remembered while other
  // threads look them up.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string user = t % 2 == 0 ? "alice:s3cret" : "bob:hunter2";
      for (int i = 0; i < 20; ++i) {
        if (!auth->Allows(Basic(user))) ++wrong_answers;
        // In rounds 0, 5, 10 and 15 the other user's password is tried, which must fail even while
        // that password is remembered for its owner.
        if (i % 5 == 0 && auth->Allows(Basic(t % 2 == 0 ? "alice:hunter2" : "bob:s3cret"))) ++wrong_answers;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong_answers, 0);
}

TEST(BasicAuth, ChecksOfClientsThatHaveGoneAreDropped) {
  auto auth = Make({{"alice", BcryptHash("s3cret")}, {"bob", BcryptHash("hunter2")}});
  ASSERT_NE(auth, nullptr);
  // The second argument of Allows tells whether the client still waits for its answer.
  const auto gone = [] { return false; };
  const auto waiting = [] { return true; };
  // Nobody would read the answer, so bcrypt is not run for it, right or wrong.
  EXPECT_FALSE(auth->Allows(Basic("alice:s3cret"), gone));
  EXPECT_FALSE(auth->Allows(Basic("carol:s3cret"), gone));
  // This check runs bcrypt and remembers the pair, which the next one relies on.
  EXPECT_TRUE(auth->Allows(Basic("alice:s3cret"), waiting));
  // A remembered pair needs no bcrypt, so no turn either.
  EXPECT_TRUE(auth->Allows(Basic("alice:s3cret"), gone));
  // The password is right, but bob has not been checked before, so his pair would need bcrypt and
  // is dropped.
  EXPECT_FALSE(auth->Allows(Basic("bob:hunter2"), gone));
}

TEST(BasicAuth, MalformedOrOtherCredentialsAreRefused) {
  // The second user's password holds a ":" itself, to show where the user name ends.
  auto auth = Make({{"alice", BcryptHash("s3cret")}, {"a", BcryptHash("b:c")}});
  ASSERT_NE(auth, nullptr);
  EXPECT_TRUE(auth->Allows("basic " + util::Base64Encode("alice:s3cret")));  // the scheme ignores case
  EXPECT_TRUE(auth->Allows("BASIC   " + util::Base64Encode("alice:s3cret") + " "));
  EXPECT_TRUE(auth->Allows(Basic("a:b:c")));  // the first ":" ends the user name
  // Several entries differ from an accepted header in one detail, such as a tab after the scheme
  // or missing padding. The entry with a NUL gives its length, 12 characters plus the NUL and "x",
  // since the string would otherwise end at the NUL.
  const std::string refused[] = {
      "",
      "Basic",
      "Basic ",
      "Basic\t" + util::Base64Encode("alice:s3cret"),
      "Basicx " + util::Base64Encode("alice:s3cret"),
      "Bearer " + util::Base64Encode("alice:s3cret"),
      "Basic " + util::Base64Encode("alice:s3cret").substr(1),  // not base64
      "Basic YTpiOmM",  // "a:b:c" unpadded
      Basic("alices3cret"),                                      // no ":"
      Basic(std::string("alice:s3cret\0x", 14)),                 // crypt would stop at the NUL
      Basic(":s3cret"),
      Basic("Alice:s3cret"),  // user names match exactly
  };
  for (const std::string& header : refused) EXPECT_FALSE(auth->Allows(header)) << header;
  EXPECT_EQ(auth->Challenge(), "Basic realm=\"zavrik_exporter\"");
}

TEST(BasicAuth, RefusesWhatCannotBeChecked) {
  // Many of the refused hashes are cut from this valid one of 60 characters: substr(4) drops the
  // prefix, substr(6) also the two cost digits, and substr(0, 59) leaves it one short.
  const std::string good = BcryptHash("x");
  struct Case {
    std::string hash;
    const char* error_part;
  } hashes[] = {
      {"", "not a bcrypt hash"},
      {"s3cret", "not a bcrypt hash"},
      {"$1$abcdefgh$abcdefghijklmnopqrstuv", "not a bcrypt hash"},
      {"$2x$" + good.substr(4), "not a bcrypt hash"},
      {good.substr(0, 59), "not a well-formed bcrypt hash"},
      {good + "x", "not a well-formed bcrypt hash"},
      {good.substr(0, 30) + "!" + good.substr(31), "not a well-formed bcrypt hash"},
      {"$2b$03" + good.substr(6), "bcrypt cost 3 is outside 4 to 14"},
      // A check at 15 holds a core for a second or more, one at 31 for a day.
      {"$2b$15" + good.substr(6), "bcrypt cost 15 is outside 4 to 14"},
      {"$2b$31" + good.substr(6), "bcrypt cost 31 is outside 4 to 14"},
  };
  for (const Case& c : hashes) {
    auto auth = BasicAuth::Create({{"alice", c.hash}}, "r");
    ASSERT_FALSE(auth) << c.hash;
    EXPECT_THAT(auth.error().message, HasSubstr(c.error_part)) << c.hash;
    // Every string contains the empty one, so the check below would fail for the empty hash.
    if (!c.hash.empty()) {
      // The message must not repeat the configured value, which may be a password put there in
      // plain text, as in the "s3cret" case.
      EXPECT_THAT(auth.error().message, Not(HasSubstr(c.hash))) << c.hash;
    }
  }
  // A ":" would end the name early in the header, and control characters, including 0x7f, are
  // refused as well.
  for (const char* name : {"", "a:b", "a\nb", "a\x7f"}) {
    EXPECT_FALSE(BasicAuth::Create({{name, good}}, "r")) << name;
  }
  // A user name may appear once, even if the hashes agree, and an empty user list is refused too.
  EXPECT_FALSE(BasicAuth::Create({{"alice", good}, {"alice", good}}, "r"));
  EXPECT_FALSE(BasicAuth::Create({}, "r"));
}

}  // namespace
}  // namespace net
