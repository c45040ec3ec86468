// The standard reason phrases of HTTP status codes.
#pragma once

#include <string_view>

namespace net {

// "Not Found" for 404; empty for a code without a registered phrase.
std::string_view StatusText(int code);

}  // namespace net
