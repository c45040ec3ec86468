// A decoded Lua page: a tree of JSON values in which every number is held
// as a double. Hashes keep one element per key (the last one written).
#pragma once

#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace zavrik_lua {

using JsonValue = boost::json::value;
using JsonHash = boost::json::object;

// Decodes a page body. Never fails: a body that is not a JSON object (not
// JSON at all, empty, or another kind of value at the top) gives an empty
// hash. Invalid UTF-8 bytes become U+FFFD instead of failing the page; a
// number beyond the double range becomes null, one that is too close to
// zero becomes a zero of its sign. Numbers are read with correct rounding.
JsonHash ParseJSON(std::string_view body);

// The default text form of a value: texts unchanged, numbers as
// util::FormatDouble writes them, "true"/"false", "<nil>" for null, arrays
// as "[a b c]" and hashes as "map[k1:v1 k2:v2]" with keys sorted bytewise.
std::string toString(const JsonValue& value);
std::string toString(const JsonHash& hash);

}  // namespace zavrik_lua
