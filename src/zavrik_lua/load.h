// Loading a web-interface page with the session id, logging in when the
// session has none or the router refuses it.
#pragma once

#include <cstddef>
#include <string>

#include "net/http_client.h"
#include "net/request_budget.h"
#include "util/error.h"
#include "zavrik_lua/records.h"

namespace zavrik_lua {

// The bound of a page's body.
inline constexpr std::size_t kMaxPageBytes = std::size_t{32} << 20;

// The body of a page below session.BaseURL, loaded over client (with
// budget, and only at the router, as Login in login.h) with "sid=<SID>"
// (SID percent-encoded) and page.Params: "GET:<path>" sends them as the
// query, "POST:<path>" or a path without method as a form body. Logs in
// first when the session has no SID, and once more when the router answers
// 403; a call makes at most one login and two page requests.
// Errors: Login's, "method M is unsupported in path P", the HTTP client's,
// "P failed: <code> <reason>" for any answer but 200.
util::Expected<std::string> LoadData(const net::HttpClient& client, LuaSession& session, const LuaPage& page,
                                     net::RequestBudget* budget = nullptr);

}  // namespace zavrik_lua
