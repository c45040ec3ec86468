// The web interface's sessions: "login_sid.lua" with its challenge/response
// login (MD5 over the UTF-16LE form of "challenge-password"), session ids
// that expire after a time without use, and BlockTime after failed logins.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "router-sim/router_sim.h"
#include "util/mutex.h"

namespace router_sim {

class LuaSessions {
 public:
  explicit LuaSessions(const Options& options);

  // The SessionInfo document login_sid.lua answers to these (form-encoded)
  // parameters: none (a challenge), "response" and "user" (a login),
  // "sid" (the session if it is valid), "logout" with "sid".
  std::string Login(std::string_view params, Clock::time_point now);

  // True, and the session's idle time starts again, when sid is valid.
  bool Use(std::string_view sid, Clock::time_point now);

  void ExpireAll();
  // The account's new password: sessions end, logins need the new one.
  void SetPassword(std::string password);
  void Reset();  // sessions, challenges, failed logins and BlockTime gone
  std::vector<std::string> Active(Clock::time_point now);

 private:
  bool Valid(std::string_view sid, Clock::time_point now) REQUIRES(mu_);
  std::string NewChallenge() REQUIRES(mu_);
  std::string Document(std::string_view sid, Clock::time_point now) REQUIRES(mu_);
  bool Check(std::string_view response, std::string_view user) REQUIRES(mu_);

  const std::string username_;
  const std::chrono::seconds idle_timeout_;
  const int failures_before_block_;
  const std::chrono::seconds block_time_;

  util::Mutex mu_;
  std::string password_ GUARDED_BY(mu_);
  std::map<std::string, Clock::time_point, std::less<>> sessions_ GUARDED_BY(mu_);  // sid -> last use
  std::set<std::string, std::less<>> challenges_ GUARDED_BY(mu_);  // handed out, not yet answered
  int failures_ GUARDED_BY(mu_) = 0;
  Clock::time_point blocked_until_ GUARDED_BY(mu_){};
};

}  // namespace router_sim
