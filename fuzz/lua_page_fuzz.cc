// A data page decoded and its values extracted by a definition. Input: four
// lines (result path, key, okValue, label names separated by ","), then the
// page body. The renames are the shipped file's.
#include <cmath>
#include <memory>
#include <vector>

#include "fuzz_util.h"
#include "zavrik_lua/extract.h"
#include "zavrik_lua/json_page.h"

namespace {

// Built on the first call and never freed, so the reference stays valid for the whole process and
// the patterns compile once, not per input.
const std::vector<zavrik_lua::LabelRename>& Renames() {
  static const auto* renames = [] {
    auto* r = new std::vector<zavrik_lua::LabelRename>();
    // The (?i) covers both alternatives; the anchored patterns need the whole label in the case
    // given: "^wlan$" matches "wlan" but not "WLAN" or "wlan0".
    for (auto [pattern, name] : {std::pair{"(?i)prozessor|processor", "CPU"}, std::pair{"^ethernet$", "LAN"},
                                 std::pair{"^wlan$", "WLAN"}, std::pair{"^Guest access$", "WLAN guest"}}) {
      r->push_back({std::make_shared<const re2::RE2>(pattern), name});
    }
    return r;
  }();
  return *renames;
}

// "a,,b" gives "a", "" and "b", but "a," gives only "a", and an empty line gives no labels.
std::vector<std::string> SplitLabels(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const std::size_t comma = s.find(',');
    out.emplace_back(s.substr(0, comma));
    // Without the npos case, npos + 1 would wrap to 0 and the loop would never end.
    s.remove_prefix(comma == std::string_view::npos ? s.size() : comma + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::Text(data, size);
  zavrik_lua::LuaMetricValueDefinition def;
  // Each TakeLine moves in past one line, so these four keep the input's order and leave the page
  // body in in; a missing line gives an empty field.
  def.Path = std::string(fuzz::TakeLine(in));
  def.Key = std::string(fuzz::TakeLine(in));
  def.OkValue = std::string(fuzz::TakeLine(in));
  def.Labels = SplitLabels(fuzz::TakeLine(in));

  const zavrik_lua::JsonHash page = zavrik_lua::ParseJSON(in);
  (void)zavrik_lua::toString(page);

  auto values = zavrik_lua::GetMetrics(Renames(), page, def);
  if (!values) {
    FUZZ_CHECK(!values.error().message.empty(), "an extraction error without a reason");
    return 0;
  }
  FUZZ_CHECK(!values->empty(), "success without values");
  for (const zavrik_lua::LuaMetricValue& v : *values) {
    if (!def.OkValue.empty()) FUZZ_CHECK(v.Value == 0 || v.Value == 1, std::to_string(v.Value));
    for (const auto& [name, value] : v.Labels) {
      // When the definition has no labels, any label on a value fails the check.
      bool asked = false;
      for (const std::string& l : def.Labels) asked |= l == name;
      FUZZ_CHECK(asked, "a label nobody asked for: " + name);
    }
  }
  return 0;
}
