// HTTP digest authentication (RFC 2617, MD5, qop "auth") as the router's
// control URLs check it: a nonce per challenge, valid for a lifetime, and a
// response hash that is recomputed and compared.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "router-sim/router_sim.h"

namespace router_sim {

class DigestGuard {
 public:
  DigestGuard(std::string realm, std::string username, std::string password,
              std::chrono::seconds nonce_lifetime);

  // Empty when authorization (the request's Authorization header) is a
  // valid answer for method; otherwise the WWW-Authenticate value of the
  // 401, with a fresh nonce ("stale" when only the nonce had expired).
  // The uri is taken as the client sent it: the router accepts a value
  // computed for another control URL as long as the hash matches it.
  std::string Check(std::string_view method, std::string_view authorization, Clock::time_point now);

  void ExpireAll();

 private:
  std::string Challenge(bool stale, Clock::time_point now);

  const std::string realm_;
  const std::string username_;
  const std::string password_;
  const std::chrono::seconds lifetime_;
  std::mutex mu_;
  std::map<std::string, Clock::time_point> nonces_;  // nonce -> issued
};

}  // namespace router_sim
