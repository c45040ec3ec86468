/*
 * Keeps headers in a flat list searched linearly, ignoring ASCII case; lookups return views into
 * the stored strings, not copies.
 */
#include "net/http_handler.h"

#include <algorithm>

#include "util/ascii.h"

namespace net {
namespace {

bool SameName(std::string_view a, std::string_view b) { return util::EqualFoldAscii(a, b); }

}  // namespace

// A replaced field moves to the end; the arguments must not view this map's own fields, which Del
// destroys before Add copies.
void HeaderMap::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void HeaderMap::Add(std::string_view name, std::string_view value) {
  fields_.push_back(Header{std::string(name), std::string(value)});
}

// Empty also for a field stored with an empty value; Has tells the two apart.
std::string_view HeaderMap::Get(std::string_view name) const {
  for (const Header& h : fields_) {
    if (SameName(h.name, name)) return h.value;
  }
  return {};
}

bool HeaderMap::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [name](const Header& h) { return SameName(h.name, name); });
}

void HeaderMap::Del(std::string_view name) {
  std::erase_if(fields_, [name](const Header& h) { return SameName(h.name, name); });
}

// For a=1&b=2&a=3, name "a" gives 1, 3; the views hold only while query is unchanged.
std::vector<std::string_view> ServerRequest::QueryValues(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const QueryParam& p : query) {
    if (p.name == name) values.push_back(p.value);
  }
  return values;
}

}  // namespace net
