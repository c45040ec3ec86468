// Double-quoted text with backslash escapes, in the form Go's %q gives:
// option errors quote user input this way, the help output its defaults.
#pragma once

#include <string>
#include <string_view>

namespace util {

// `"` and `\` escaped; \a \b \f \n \r \t \v; other control characters and
// bytes that are not valid UTF-8 as \xNN; non-printable code points as
// \uNNNN or \UNNNNNNNN; everything printable, non-ASCII included, as is.
std::string Quote(std::string_view text);

}  // namespace util
