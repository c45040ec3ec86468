// HTTP digest authentication (RFC 2617, MD5, qop "auth") as the router's
// control URLs check it: a nonce per challenge, valid for a lifetime and a
// number of uses, a uri that must name the request, a nonce count that may
// not repeat for its nonce (strict: nor be lower than one seen), and a
// response hash that is recomputed and compared.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "router-sim/router_sim.h"
#include "util/mutex.h"

namespace router_sim {

class DigestGuard {
 public:
  DigestGuard(std::string realm, std::string username, std::string password,
              std::chrono::seconds nonce_lifetime, std::size_t nonce_uses, bool strict_count = false);

  // Empty when authorization (the request's Authorization header) is a
  // valid answer for method and uri (the request target as sent);
  // otherwise the WWW-Authenticate value of the 401, with a fresh nonce
  // ("stale" when only the nonce had expired or was used up).
  std::string Check(std::string_view method, std::string_view uri, std::string_view authorization,
                    Clock::time_point now);

  void ExpireAll();
  // The account's new password, for the answers checked from now on.
  void SetPassword(std::string password);

 private:
  struct Nonce {
    Clock::time_point issued;
    std::unordered_set<std::uint32_t> counts;  // nc values accepted so far
    std::uint32_t highest = 0;                 // the highest of them
  };

  std::string Challenge(bool stale, Clock::time_point now) REQUIRES(mu_);

  const std::string realm_;
  const std::string username_;
  const std::chrono::seconds lifetime_;
  const std::size_t uses_;
  const bool strict_;
  util::Mutex mu_;
  std::string password_ GUARDED_BY(mu_);
  std::map<std::string, Nonce, std::less<>> nonces_ GUARDED_BY(mu_);
};

}  // namespace router_sim
