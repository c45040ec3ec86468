// The account a router is read with. Read once at start-up (options, a
// password file, the targets file) and held in one place: the router's
// TR-064 client and its web-interface session share it, neither copies
// it. The password is only hashed into digest answers and login responses,
// never sent or shown.
#pragma once

#include <string>

namespace net {

struct Credentials {
  std::string Username;
  std::string Password;
};

}  // namespace net
