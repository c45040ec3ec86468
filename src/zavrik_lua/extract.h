// Values and labels from a decoded page, found by a small path language.
//
// A definition's Path is a list of names separated by "."; each name steps
// into a hash by key or into an array by a decimal index (negative counts
// from the end), and the name "*" stands for every element of an array or
// hash. The items found are walked further by the names of Key ("*" is an
// ordinary name there); the value reached is read as a number, or compared
// with OkValue. Labels are the text forms of the item's own elements named
// by Labels, passed through the rename rules.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "util/error.h"
#include "zavrik_lua/json_page.h"
#include "zavrik_lua/records.h"

namespace zavrik_lua {

// The values in the order the items were found; never an empty list. A
// failure below a "*" only drops that element, and a failing key walk or
// number only drops that item; the call fails when nothing is left, with
// the failure of the last element or item tried. Reads data in place and
// copies only what it returns.
util::Expected<std::vector<LuaMetricValue>> GetMetrics(std::span<const LabelRename> labelRenames,
                                                       const JsonHash& data,
                                                       const LuaMetricValueDefinition& metricDef);

// The Name of the first rule whose Pattern matches anywhere in label, or
// label itself when none does.
std::string getRenamedLabel(std::span<const LabelRename> labelRenames, std::string label);

}  // namespace zavrik_lua
