// Text made safe for one-line messages: the double-quoted form of Go's %q
// for user input, and the form in which text from outside the program (a
// router's answer, a server's reason phrase, a library's message about
// them) enters an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// `"` and `\` escaped; \a \b \f \n \r \t \v; other control characters and
// bytes that are not valid UTF-8 as \xNN; non-printable code points as
// \uNNNN or \UNNNNNNNN; everything printable, non-ASCII included, as is.
std::string Quote(std::string_view text);

// The most of an outside text that one message shows.
inline constexpr std::size_t kMaxOutsideTextBytes = 4096;

// text escaped as Quote escapes it, but without quotes around it and with
// `"` and `\` left as they are, so that no line end, terminal control
// sequence or direction override of a peer reaches a log line; cut after
// kMaxOutsideTextBytes of that form, with the marker
// "... [cut, N bytes in all]" (N the length of text).
std::string OutsideText(std::string_view text);

}  // namespace util
