/*
 * Keeps the web login's state: challenges handed out, sessions with their last use, and the count
 * of failed logins that leads to a block. Login runs the whole exchange and reports each outcome,
 * refusals included, as a document with a fresh challenge for the next try. The public methods
 * take the mutex, and the private helpers expect it to be held. Time comes in as a parameter, so
 * expiry and blocking follow the caller's clock.
 */
#include "router-sim/lua_login.h"

#include <cstdint>
#include <span>

#include "router-sim/answer.h"
#include "util/hash.h"
#include "util/utf8.h"

namespace router_sim {
namespace {

constexpr std::size_t kMaxChallenges = 256;
constexpr std::size_t kMaxSessions = 1024;
constexpr auto kMaxBlock = std::chrono::hours(1);

// Two digits per byte: 4 bytes make an 8-character challenge, 8 bytes a 16-character session id.
std::string RandomHex(std::size_t bytes) {
  auto raw = util::SecureRandomBytes(bytes);
  if (!raw) return std::string(bytes * 2, '1');
  return util::HexLower(std::span(reinterpret_cast<const std::uint8_t*>(raw->data()), raw->size()));
}

}  // namespace

LuaSessions::LuaSessions(const Options& o)
    : username_(o.username),
      idle_timeout_(o.session_idle_timeout),
      failures_before_block_(o.failed_logins_before_block),
      block_time_(o.block_time),
      password_(o.password) {}

// Removes a session found expired, but leaves the last use of a valid one alone; Use renews it.
// Idle for exactly the timeout already counts as expired.
bool LuaSessions::Valid(std::string_view sid, Clock::time_point now) {
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) return false;
  if (now - it->second >= idle_timeout_) {
    sessions_.erase(it);
    return false;
  }
  return true;
}

std::string LuaSessions::NewChallenge() {
  // The set is sorted by value, so the lowest challenge makes room, whatever its age.
  if (challenges_.size() >= kMaxChallenges) challenges_.erase(challenges_.begin());
  std::string c = RandomHex(4);
  challenges_.insert(c);
  return c;
}

bool LuaSessions::Check(std::string_view response, std::string_view user) {
  std::size_t dash = response.find('-');
  if (dash == std::string_view::npos) return false;
  auto challenge = challenges_.find(response.substr(0, dash));
  if (challenge == challenges_.end()) return false;
  // Built before the erase, which ends the life of the string the iterator points to.
  std::string text = *challenge + "-" + password_;
  challenges_.erase(challenge);  // one answer per challenge
  // Without a configured name any user passes. A wrong name has already used up the challenge.
  if (!username_.empty() && user != username_) return false;
  return response.substr(dash + 1) == util::Md5Hex(util::ToUtf16le(text));
}

std::string LuaSessions::Document(std::string_view sid, Clock::time_point now) {
  // Rounded up, so that a client waiting the stated time is not early: 1.2 s left reads as 2. A
  // block that is over gives a value of 0 or less, written as 0.
  auto block = std::chrono::ceil<std::chrono::seconds>(blocked_until_ - now).count();
  bool in = sid != kNoSid;
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><SessionInfo><SID>";
  out += sid;
  out += "</SID><Challenge>";
  out += NewChallenge();
  out += "</Challenge><BlockTime>";
  out += std::to_string(block > 0 ? block : 0);
  out += "</BlockTime><Rights>";
  if (in) {
    out += "<Name>Dial</Name><Access>2</Access><Name>App</Name><Access>2</Access>"
           "<Name>HomeAuto</Name><Access>2</Access><Name>BoxAdmin</Name><Access>2</Access>"
           "<Name>Phone</Name><Access>2</Access><Name>NAS</Name><Access>2</Access>";
  }
  out += "</Rights><Users><User last=\"1\">";
  out += XmlEscape(username_.empty() ? "admin" : username_);
  out += "</User></Users></SessionInfo>";
  return out;
}

std::string LuaSessions::Login(std::string_view params, Clock::time_point now) {
  util::MutexLock lock(mu_);
  std::string sid = FormValue(params, "sid");
  if (HasFormValue(params, "logout")) {
    sessions_.erase(sid);
    return Document(kNoSid, now);
  }
  if (!HasFormValue(params, "response")) {
    // Asking about a session goes through Valid, not Use, so it does not prolong it.
    return Document(!sid.empty() && Valid(sid, now) ? std::string_view(sid) : kNoSid, now);
  }
  // During a block even a right response is refused unchecked; it neither uses up its challenge
  // nor counts as a failure.
  if (now < blocked_until_) return Document(kNoSid, now);
  if (!Check(FormValue(params, "response"), FormValue(params, "user"))) {
    if (++failures_ >= failures_before_block_) {
      // Doubles with each further failure. With a limit of 3 and a block time of 10 s, the third
      // failure blocks for 10 s, the fourth for 20 s, the fifth for 40 s; the twelfth would give
      // 5120 s and is cut to 3600 s. The shift stops at 12 to keep the factor from overflowing.
      // The count outlives the block, until a login succeeds or Reset.
      auto block = block_time_ * (1 << std::min(failures_ - failures_before_block_, 12));
      blocked_until_ = now + std::min<std::chrono::seconds>(block, kMaxBlock);
    }
    return Document(kNoSid, now);
  }
  failures_ = 0;
  if (sessions_.size() >= kMaxSessions) sessions_.erase(sessions_.begin());
  std::string fresh = RandomHex(8);
  sessions_[fresh] = now;
  return Document(fresh, now);
}

bool LuaSessions::Use(std::string_view sid, Clock::time_point now) {
  util::MutexLock lock(mu_);
  if (!Valid(sid, now)) return false;
  // Valid has just found the entry under the same lock, so find cannot miss.
  sessions_.find(sid)->second = now;
  return true;
}

void LuaSessions::SetPassword(std::string password) {
  util::MutexLock lock(mu_);
  password_ = std::move(password);
  // Challenges stay: one handed out earlier can still be answered, with the new password.
  sessions_.clear();
}

void LuaSessions::ExpireAll() {
  util::MutexLock lock(mu_);
  sessions_.clear();
}

void LuaSessions::Reset() {
  util::MutexLock lock(mu_);
  sessions_.clear();
  challenges_.clear();
  failures_ = 0;
  blocked_until_ = {};
}

std::vector<std::string> LuaSessions::Active(Clock::time_point now) {
  util::MutexLock lock(mu_);
  std::vector<std::string> out;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now - it->second >= idle_timeout_) {
      it = sessions_.erase(it);
    } else {
      // The step forward happens before the key is copied out, while erase above returns the next
      // entry itself, so the loop must not advance on its own.
      out.push_back((it++)->first);
    }
  }
  return out;
}

}  // namespace router_sim
