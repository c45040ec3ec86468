// HTTP basic authentication (RFC 7617) of requests to the server, against
// bcrypt hashes checked with the system's crypt library (libxcrypt; "$2a$",
// "$2b$" and "$2y$").
//
// A check that succeeds is remembered per user as a keyed hash (HMAC-SHA-256
// under a key drawn at start) of user and password, so that a scraper that
// sends the same credentials every few seconds pays bcrypt once; neither the
// password nor anything it can be recovered from is kept. Every other check
// of credentials pays bcrypt, for an unknown user too (against a configured
// hash), so an answer takes as long whichever part was wrong: a failed
// check costs what one of the costliest configured hash does, whichever
// user it names (a cheaper user's check is topped up with bcrypt runs at
// the costs in between). A request without well-formed basic credentials
// is refused at once.
//
// bcrypt is bounded so that a flood of wrong passwords cannot starve the
// scrapes: costs above kMaxBcryptCost are refused, and the checks run on a
// few threads of their own (half the cores by default) at a lower priority
// (check_pool.h); the others wait, and one whose client has gone by the
// time its turn comes is dropped.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/check_pool.h"
#include "util/error.h"
#include "util/hash.h"
#include "util/mutex.h"

namespace net {

// A check at cost 15 takes over a second on a fast core, several on a
// small board; each step up doubles it.
inline constexpr int kMaxBcryptCost = 14;

// Why hash is not a bcrypt hash that can be checked (costs 4 to
// kMaxBcryptCost); the error never quotes it.
util::Status CheckBcryptHash(std::string_view hash);

// Why name cannot be a user name of basic authentication: empty, or
// holding ":" or a control character.
util::Status CheckUserName(std::string_view name);

class BasicAuth {
 public:
  struct User {
    std::string name;
    std::string hash;  // bcrypt
  };

  // Fails on an empty list, a name CheckUserName refuses or that is given
  // twice, and on a hash CheckBcryptHash refuses. parallel_checks bounds
  // the bcrypt checks that run at once (0: half the cores, at least one).
  static util::Expected<std::shared_ptr<const BasicAuth>> Create(std::vector<User> users, std::string_view realm,
                                                                 std::size_t parallel_checks = 0);

  // Whether the client of a request, asked while its check waits for its
  // turn: false when it has gone, and nobody would read the answer.
  using ClientWaiting = std::function<bool()>;

  // Whether authorization, the value of a request's Authorization header,
  // carries a configured user and that user's password; false too when
  // client_waiting (if given) says the client has gone before its check of
  // bcrypt starts. Safe for concurrent use.
  bool Allows(std::string_view authorization, const ClientWaiting& client_waiting = {}) const;

  // The WWW-Authenticate value of a refusal: Basic realm="<realm>".
  const std::string& Challenge() const { return challenge_; }

 private:
  BasicAuth() = default;
  util::Sha256Digest Remembrance(std::string_view user, std::string_view password) const;
  // Runs bcrypt against hash, topped up to the cost of the costliest hash
  // when it fails (or is refused whatever bcrypt says), in turn with the
  // other checks; nullopt when the client went before its turn.
  std::optional<bool> Check(const std::string& password, const std::string& hash, bool refused,
                            const ClientWaiting& client_waiting) const;

  std::map<std::string, std::string, std::less<>> hashes_;  // user -> bcrypt hash
  std::string decoy_hash_;  // checked for unknown users, so they pay bcrypt too
  // "$2b$NN$" and a salt for each cost below the decoy's: the top-up runs.
  std::vector<std::string> top_ups_;  // [cost - 4]
  std::unique_ptr<CheckPool> checks_;  // where bcrypt runs, a few at once
  std::string key_;         // the HMAC key, random per process
  std::string challenge_;
  mutable util::Mutex mu_;
  // The keyed hash of each user's last accepted credentials.
  mutable std::map<std::string, util::Sha256Digest, std::less<>> remembered_ GUARDED_BY(mu_);
};

}  // namespace net
