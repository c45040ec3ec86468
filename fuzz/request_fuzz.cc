// A request as the server decodes it for handlers: the percent-decoded
// path, the header fields looked up by name, and what the metrics handler
// reads from them (format and compression). Input: the raw path on the
// first line, then "Name: value" lines.
#include <cctype>
#include <cstring>

#include <string>
#include <vector>

#include "fuzz_util.h"
#include "metrics/exposition.h"
#include "net/http_handler.h"
#include "net/path_unescape.h"

namespace {

void CheckPath(std::string_view raw) {
  std::string path(raw.substr(0, raw.find('\0')));  // what arrives is a C string
  const std::size_t before = path.size();
  const std::size_t n = net::UnescapeInPlace(path.data());
  FUZZ_CHECK(n <= before && path.c_str()[n] == '\0' && std::strlen(path.c_str()) == n, fuzz::Shown(raw));
  path.resize(n);
  if (raw.substr(0, before).find('%') == std::string_view::npos) FUZZ_CHECK(path == raw.substr(0, before), path);

  // Every byte written as an escape decodes back to the same path.
  std::string encoded;
  for (unsigned char c : path) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    encoded += hex;
  }
  const std::size_t m = net::UnescapeInPlace(encoded.data());
  FUZZ_CHECK(std::string_view(encoded.data(), m) == path, fuzz::Shown(path));
}

// Every byte counts, a NUL too; ASCII letters match either case.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = a[i], y = b[i];
    if (x != y && !(std::isalpha(x) && x < 0x80 && (x | 0x20) == (y | 0x20))) return false;
  }
  return true;
}

void CheckHeaders(std::string_view rest) {
  net::HeaderMap map;
  std::vector<net::Header> model;
  while (!rest.empty()) {
    const std::string_view line = fuzz::TakeLine(rest);
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    map.Add(name, value);
    model.push_back({std::string(name), std::string(value)});
  }
  for (const net::Header& h : model) {
    std::string_view first;
    for (const net::Header& m : model) {
      if (SameName(m.name, h.name)) {
        first = m.value;
        break;
      }
    }
    FUZZ_CHECK(map.Has(h.name) && map.Get(h.name) == first, h.name);
  }
  (void)metrics::Negotiate(map.Get("Accept"));
  (void)metrics::GzipAccepted(map.Get("Accept-Encoding"));
  if (!model.empty()) {
    const std::string name = model.front().name;
    map.Set(name, "replaced");
    FUZZ_CHECK(map.Get(name) == "replaced", name);
    map.Del(name);
    FUZZ_CHECK(!map.Has(name), name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = fuzz::Text(data, size);
  CheckPath(fuzz::TakeLine(in));
  CheckHeaders(in);
  return 0;
}
