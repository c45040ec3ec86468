// Helpers shared by the fuzz targets: reading the input as text, splitting
// it into fields, and stopping loudly when a property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text up to the next line end, taken off the front of in (all of in
// when it holds no line end).
inline std::string_view TakeLine(std::string_view& in) {
  const std::size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);
  return line;
}

// A printable form of bytes for failure reports.
inline std::string Shown(std::string_view s, std::size_t max = 400) {
  std::string out;
  for (unsigned char c : s.substr(0, max)) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (s.size() > max) out += "...";
  return out;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n  %s\n", file, line, what, detail.c_str());
  std::abort();
}

// Chunk sizes for feeding a body in pieces, drawn from the body itself so a
// run is reproducible: at most 16 cuts, so feeding stays linear.
class Cuts {
 public:
  explicit Cuts(std::string_view body) : state_(0x9E3779B97F4A7C15ull ^ body.size()) {
    for (unsigned char c : body.substr(0, 64)) state_ = (state_ ^ c) * 0x100000001B3ull;
    step_ = body.size() / 16 + 1;
  }
  std::size_t Next() {
    state_ ^= state_ >> 33;
    state_ *= 0xFF51AFD7ED558CCDull;
    state_ ^= state_ >> 29;
    return 1 + state_ % (2 * step_);
  }

 private:
  std::uint64_t state_;
  std::size_t step_;
};

}  // namespace fuzz

#define FUZZ_CHECK(cond, detail)                                     \
  do {                                                               \
    if (!(cond)) ::fuzz::Fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)
