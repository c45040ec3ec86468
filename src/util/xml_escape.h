// Escaping text for XML character data.
#pragma once

#include <string>
#include <string_view>

namespace util::xml {

// Quote, apostrophe, &, <, > and tab, line feed, carriage return become
// references (&#34; &#39; &amp; &lt; &gt; &#x9; &#xA; &#xD;); every byte
// that is not part of valid UTF-8, and every character outside the XML
// character range, becomes U+FFFD.
std::string EscapeText(std::string_view text);

}  // namespace util::xml
