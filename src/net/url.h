// URL helpers shared by the HTTP client and start-up: the RFC 3986
// reference check of a configured base URL, its host, whether a URL can be
// requested and where it leads, and a form of a URL that is safe to show in
// error texts and messages. Every URL is parsed here, by one RFC 3986
// parser (Boost.URL), so that what is checked is what is compared.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace net {

// Parses url as an RFC 3986 URI reference and returns the host of its
// authority: without user information and port, an IPv6 (or IPvFuture)
// literal without its brackets, percent-escapes decoded; empty when the
// reference has no authority. The error is the parser's reason.
util::Expected<std::string> ReferenceHost(std::string_view url);

// True when url, parsed as in ReferenceHost, has user information ("user@"
// or "user:password@" in its authority). The HTTP client never sends it.
bool HasUserInfo(std::string_view url);

// Whether url can be requested at all (an absolute RFC 3986 URI, http or
// https); the error names the URL, its password redacted.
util::Status CheckUrl(std::string_view url);

// "scheme://host:port" of an http or https URL: scheme and host in lower
// case, the port always given (the scheme's default when the URL has none),
// user information left out. An error for any other URL, one with no host
// among them.
util::Expected<std::string> Origin(std::string_view url);

// True when url starts with the scheme "http" or "https", in any letter
// case, and ":": the only schemes the HTTP client speaks.
bool IsHttpUrl(std::string_view url);

// url with the password of its user information replaced by "xxxxx";
// unchanged when it carries none. Works on text that does not parse, too,
// and on every form some client reads user information from (one to three
// slashes or backslashes after the scheme, none at all, no scheme, "/", "?"
// or "#" unescaped in the password), so error messages never show a
// password: everything from the first ":" after the scheme to the last "@"
// is hidden, which may hide more than the password.
std::string RedactPassword(std::string_view url);

// RedactPassword, and also the values of the parameters "sid" and
// "response" replaced by "xxxxx" wherever such a parameter starts (right
// after a "?" or "&", in the query or not; the value ends at the next "&"
// or "#"): the web interface's session id and login answer are credentials
// too. Where the password's hidden part takes the "?" and the start of one
// of them, the rest of its value after the "@" is hidden as well. This is
// the form every error text shows; redacting it again changes nothing.
std::string RedactUrl(std::string_view url);

}  // namespace net
