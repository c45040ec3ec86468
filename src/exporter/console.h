// Where start-up, the collectors and the modes write their messages. Each
// write is flushed at once: under systemd or in a container standard output
// is a pipe, and a line left in a buffer is lost when the process is killed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace exporter {

class Console {
 public:
  Console(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

  // The same streams, every Line starting with prefix: the lines about one
  // of several routers name it.
  Console WithPrefix(std::string_view prefix) const;

  // One message line on standard output; the line end is added. Lines from
  // several threads do not interleave.
  void Line(std::string_view line) const;

  // Text as it is on standard error (help output, option errors).
  void Error(std::string_view text) const;

 private:
  std::FILE* out_;
  std::FILE* err_;
  std::string prefix_;
};

}  // namespace exporter
