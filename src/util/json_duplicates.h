// Keys given twice in one JSON object. The decoder keeps only the last
// value of a repeated key, silently; a file where a repetition is a
// mistake (two entries of one name) looks for them first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util::json {

// Where the first key that repeats a key of the same object lies, as a
// location like the decoder's reasons give ("targets.attic"); nullopt when
// no key repeats, and for text that does not parse (the decoder reports
// that). Keys are compared exactly.
std::optional<std::string> FindRepeatedKey(std::string_view text);

}  // namespace util::json
