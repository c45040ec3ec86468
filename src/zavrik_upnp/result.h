// What a TR-064 action call takes and gives: the one input argument and the
// converted output values.
#pragma once

#include <map>
#include <string>

#include "util/value.h"

namespace zavrik_upnp {

struct ActionArgument {
  std::string Name;   // element name in the request, sent unescaped
  util::Value Value;  // sent in its default text form, escaped
};

// Output values keyed by the Name of each output argument's state variable
// (not the argument's own name): text, unsigned or signed integer, boolean.
using Result = std::map<std::string, util::Value, std::less<>>;

}  // namespace zavrik_upnp
