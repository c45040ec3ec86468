// Base64 in the standard alphabet with padding (RFC 4648 section 4), as
// HTTP basic authentication carries credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

std::string Base64Encode(std::string_view bytes);

// The decoded bytes; nullopt unless text is canonical base64: only the
// alphabet, padded to a multiple of four, no white space, and no bits set
// beyond the last byte.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace util
