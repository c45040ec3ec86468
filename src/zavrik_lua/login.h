// The web-interface login: a session id from "login_sid.lua" by challenge
// and response (MD5 over the UTF-16LE form of "<challenge>-<password>").
//
// A session is not safe for concurrent use: callers serialise every Login
// and LoadData on one session. Nothing here prints; errors are one line.
#pragma once

#include <cstddef>
#include <string_view>

#include "net/http_client.h"
#include "net/request_budget.h"
#include "util/error.h"
#include "util/hash.h"
#include "zavrik_lua/records.h"

namespace zavrik_lua {

// Every request of Login and LoadData (load.h) goes over client and carries
// budget when one is given (net::Request::budget): its time limits shrink
// to the time left, and a spent budget fails the request unsent.
//
// The requests carry the login answer or the session id, so they go only
// to the scheme, host and port of session.BaseURL, and follow redirects
// only there (net::Request::same_origin_as). Login answers are bounded:
inline constexpr std::size_t kMaxLoginAnswerBytes = std::size_t{1} << 20;

// Opens a session: a parameterless request to "login_sid.lua", then, when
// the router answers with the all-zero SID and a challenge, one request
// with the response "<challenge>-<md5 hex>" and the percent-encoded user
// name (both from session.Credentials). Every answer is decoded into
// session.SessionInfo on top of what it held. On success session.SID holds
// the router's session id; on failure SID keeps what it held.
// Errors: "Error calling login_sid.lua: ...", "Error decoding SessionInfo:
// ...", "To many failed logins, login blocked for N seconds",
// "LUA login failed - no SID received - check username and password".
util::Status Login(const net::HttpClient& client, LuaSession& session, net::RequestBudget* budget = nullptr);

// Decodes a login answer (a SessionInfo document) into info, filling only
// the fields whose elements it holds; BlockTime is a decimal integer, blanks
// around it allowed, and no digits at all count as 0.
util::Status DecodeSessionInfo(std::string_view body, SessionInfo& info);

// MD5 of the text's UTF-16LE form (surrogate pairs above U+FFFF). Every
// byte that is not part of valid UTF-8 counts as U+FFFD, an incomplete
// sequence at the end of the text included.
util::Md5Digest utf16leMd5(std::string_view text);

}  // namespace zavrik_lua
