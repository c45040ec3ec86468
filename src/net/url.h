// URL helpers shared by the HTTP client and start-up.
#pragma once

#include <string>
#include <string_view>

namespace net {

// The URL with the password of its user information, if any, shown as
// "xxxxx", for error texts and messages.
std::string RedactPassword(std::string_view url);

}  // namespace net
