// HTTP basic authentication (RFC 7617) of requests to the server, against
// bcrypt hashes checked with the system's crypt library (libxcrypt; "$2a$",
// "$2b$" and "$2y$").
//
// A check that succeeds is remembered per user as a keyed hash (HMAC-SHA-256
// under a key drawn at start) of user and password, so that a scraper that
// sends the same credentials every few seconds pays bcrypt once; neither the
// password nor anything it can be recovered from is kept. Every other check
// of credentials pays bcrypt, for an unknown user too (against a configured
// hash), so an answer takes as long whichever part was wrong. A request
// without well-formed basic credentials is refused at once.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/hash.h"
#include "util/mutex.h"

namespace net {

// Why hash is not a bcrypt hash that can be checked; the error never
// quotes it.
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
  // twice, and on a hash CheckBcryptHash refuses.
  static util::Expected<std::shared_ptr<const BasicAuth>> Create(std::vector<User> users, std::string_view realm);

  // Whether authorization, the value of a request's Authorization header,
  // carries a configured user and that user's password. Safe for
  // concurrent use.
  bool Allows(std::string_view authorization) const;

  // The WWW-Authenticate value of a refusal: Basic realm="<realm>".
  const std::string& Challenge() const { return challenge_; }

 private:
  BasicAuth() = default;
  util::Sha256Digest Remembrance(std::string_view user, std::string_view password) const;

  std::map<std::string, std::string, std::less<>> hashes_;  // user -> bcrypt hash
  std::string decoy_hash_;  // checked for unknown users, so they pay bcrypt too
  std::string key_;         // the HMAC key, random per process
  std::string challenge_;
  mutable util::Mutex mu_;
  // The keyed hash of each user's last accepted credentials.
  mutable std::map<std::string, util::Sha256Digest, std::less<>> remembered_ GUARDED_BY(mu_);
};

}  // namespace net
