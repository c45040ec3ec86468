/*
 * Turns a page description into an HTTP request and returns the raw body, reusing the id kept in
 * the session across calls and renewing it through Login in a loop of at most two passes.
 */
#include "zavrik_lua/load.h"

#include <string>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "util/quote.h"
#include "zavrik_lua/login.h"

namespace zavrik_lua {

util::Expected<std::string> LoadData(const net::HttpClient& client, LuaSession& session, const LuaPage& page,
                                     net::RequestBudget* budget) {
  std::string_view method = "POST";
  std::string_view path = page.Path;
  // Splits at the first colon: "GET:data.lua" gives GET and data.lua. The method comparison below
  // is case-sensitive, so "get:data.lua" ends in the unsupported error.
  if (const auto colon = path.find(':'); colon != std::string_view::npos) {
    method = path.substr(0, colon);
    path.remove_prefix(colon + 1);
  }
  const std::string dataURL = session.BaseURL + "/" + std::string(path);

  bool callDone = false;
  bool refused = false;  // the previous answer was a 403
  for (;;) {
    // Login replaces session.SID, so params are built after it and anew in each pass; the POST
    // branch also moves them away.
    if (session.SID.empty() || refused) {
      if (auto status = Login(client, session, budget); !status) return std::unexpected(std::move(status.error()));
      callDone = true;
    }
    // The router's session id is encoded like any form value: whatever it
    // holds cannot add a parameter, and an error text can hide it whole.
    std::string params = "sid=" + boost::urls::encode(session.SID, boost::urls::unreserved_chars);
    if (!page.Params.empty()) params += "&" + page.Params;

    net::Request request;
    if (method == "POST") {
      request = net::Request{"POST", dataURL, {{"Content-Type", "application/x-www-form-urlencoded"}},
                             std::move(params)};
    } else if (method == "GET") {
      request = net::Request{"GET", dataURL + "?" + params, {}, {}};
    } else {
      return util::Fail("method " + std::string(method) + " is unsupported in path " + page.Path);
    }
    request.budget = budget;
    request.max_body_bytes = kMaxPageBytes;
    request.same_origin_as = session.BaseURL;
    auto answer = client.Do(request);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status == 200) return std::move(answer->body);
    // A 403 for a stored id leads to one login and a second request; after a login in this call it
    // falls through to the error, which bounds the loop.
    if (answer->status == 403 && !callDone) {
      refused = true;
      continue;
    }
    return util::Fail(page.Path + " failed: " + util::OutsideText(answer->status_text));
  }
}

}  // namespace zavrik_lua
