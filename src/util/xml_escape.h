// Writing XML: text escaped for character data and attribute values, and
// the names an element may be written with.
#pragma once

#include <string>
#include <string_view>

namespace util::xml {

// Quote, apostrophe, &, <, > and tab, line feed, carriage return become
// references (&#34; &#39; &amp; &lt; &gt; &#x9; &#xA; &#xD;); every byte
// that is not part of valid UTF-8, and every character outside the XML
// character range, becomes U+FFFD.
std::string EscapeText(std::string_view text);

// True when name is an XML 1.0 NCName (a Name without ":"), valid UTF-8:
// what may follow the prefix of an element's qualified name.
bool IsNcName(std::string_view name);

}  // namespace util::xml
