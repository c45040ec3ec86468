#include "zavrik_lua/login.h"

#include <cstdint>
#include <string>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "util/ascii.h"
#include "util/number.h"
#include "util/utf8.h"
#include "util/xml.h"

namespace zavrik_lua {
namespace {

constexpr std::string_view kNoSession = "0000000000000000";

// A decimal integer with an optional sign and blanks around it; no digits
// at all count as 0.
util::Status ReadBlockTime(std::string_view text, std::int64_t& out) {
  const std::string_view t = util::TrimAscii(text, util::kCSpace);
  if (t.empty()) {
    out = 0;
    return {};
  }
  auto value = util::ParseInt64(t);
  if (!value) return std::unexpected(std::move(value.error()));
  out = *value;
  return {};
}

// One request to the login page; an empty response asks for a challenge.
util::Status doLogin(const net::HttpClient& client, LuaSession& session, std::string_view response,
                     net::RequestBudget* budget) {
  std::string url = session.BaseURL + "/login_sid.lua";
  if (!response.empty()) {
    // The user name and the response (the router's challenge, "-", hex) are
    // encoded so that "&", "=", "#" or a blank in them cannot change the
    // request, and an error text can hide the response whole.
    url += "?response=";
    url += boost::urls::encode(response, boost::urls::unreserved_chars);
    url += "&user=";
    url += boost::urls::encode(session.Credentials->Username, boost::urls::unreserved_chars);
  }
  net::Request request{"GET", std::move(url), {}, {}, budget};
  request.max_body_bytes = kMaxLoginAnswerBytes;
  request.same_origin_as = session.BaseURL;
  auto answer = client.Do(request);
  if (!answer) return util::Fail("Error calling login_sid.lua: " + answer.error().message);
  // The status code is not looked at: the answer document says it all.
  if (auto status = DecodeSessionInfo(answer->body, session.SessionInfo); !status) {
    return util::Fail("Error decoding SessionInfo: " + status.error().message);
  }
  if (session.SessionInfo.BlockTime > 0) {
    return util::Fail("To many failed logins, login blocked for " + std::to_string(session.SessionInfo.BlockTime) +
                      " seconds");
  }
  return {};
}

}  // namespace

util::Status DecodeSessionInfo(std::string_view body, SessionInfo& info) {
  bool saw_block_time = false;
  std::string block_time;
  util::xml::Binder fields = [&](const util::xml::Name& child) -> util::Expected<util::xml::Bind> {
    if (child.local == "SID") return util::xml::Text(&info.SID);
    if (child.local == "Challenge") return util::xml::Text(&info.Challenge);
    if (child.local == "Rights") return util::xml::Text(&info.Rights);
    if (child.local == "BlockTime") {
      saw_block_time = true;
      return util::xml::Text(&block_time);
    }
    return util::xml::Skip();
  };
  util::Status status = util::xml::Decode(
      body, [&](const util::xml::Name&) -> util::Expected<util::xml::Bind> { return util::xml::Record(fields); });
  if (!status) return status;
  if (saw_block_time) return ReadBlockTime(block_time, info.BlockTime);
  return {};
}

util::Md5Digest utf16leMd5(std::string_view text) { return util::Md5(util::ToUtf16le(text)); }

util::Status Login(const net::HttpClient& client, LuaSession& session, net::RequestBudget* budget) {
  if (auto status = doLogin(client, session, "", budget); !status) return status;
  const std::string challenge = session.SessionInfo.Challenge;
  if (session.SessionInfo.SID == kNoSession && !challenge.empty()) {
    const util::Md5Digest hash = utf16leMd5(challenge + "-" + session.Credentials->Password);
    if (auto status = doLogin(client, session, challenge + "-" + util::HexLower(hash), budget); !status) return status;
  }
  const std::string& sid = session.SessionInfo.SID;
  if (sid.empty() || sid == kNoSession) {
    return util::Fail("LUA login failed - no SID received - check username and password");
  }
  session.SID = sid;
  return {};
}

}  // namespace zavrik_lua
