// The records that cross the boundary of the web-interface client: the
// session, the page to load, where values lie in a decoded page, one
// extracted value and one compiled label rename rule.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "net/credentials.h"

namespace zavrik_lua {

// The login page's last answer.
struct SessionInfo {
  std::string SID;
  std::string Challenge;
  std::int64_t BlockTime = 0;
  std::string Rights;
};

// One session with the router's web interface. Not safe for concurrent use:
// callers serialise every Login and LoadData on one session.
struct LuaSession {
  std::string BaseURL;
  // The router's account, shared with its TR-064 client; never null. Its
  // password is only hashed into the login response, never sent or shown.
  std::shared_ptr<const net::Credentials> Credentials;
  std::string SID;  // empty: no session yet
  zavrik_lua::SessionInfo SessionInfo;  // the last login answer
};

// A page below BaseURL, optionally "GET:" or "POST:" in front (POST when
// no method is given); Params are already form-encoded.
struct LuaPage {
  std::string Path;
  std::string Params;
};

// Where the values of one definition lie in a decoded page.
struct LuaMetricValueDefinition {
  std::string Path;                // dot-separated result path, "*" for every element
  std::string Key;                 // dot-separated key path below each item
  std::string OkValue;             // when set, the value is 1 on an exact match, else 0
  std::vector<std::string> Labels; // label fields looked up in each item, as written
};

struct LuaMetricValue {
  std::string Name;
  double Value = 0;
  std::map<std::string, std::string> Labels;
};

// One compiled rename rule: a label text in which Pattern finds a match
// (anywhere) becomes Name.
struct LabelRename {
  std::shared_ptr<const re2::RE2> Pattern;
  std::string Name;
};

}  // namespace zavrik_lua
