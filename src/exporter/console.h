// Where start-up, the collectors and the modes write their messages. Each
// write is flushed at once: under systemd or in a container standard output
// is a pipe, and a line left in a buffer is lost when the process is killed.
//
// Lines carry no level or time stamp, except on a stream that is the
// journal (the one the JOURNAL_STREAM variable names, "device:inode"):
// there each line starts with its syslog level, "<3>" errors, "<4>"
// warnings, "<6>" the rest, which journald reads and strips. Elsewhere the
// bytes are exactly the text.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace exporter {

// Receives a copy of every message line of a Console that has it.
class LineTee {
 public:
  virtual ~LineTee() = default;
  virtual void Line(std::string_view line) = 0;
};

class Console {
 public:
  enum class Level { kError = 3, kWarning = 4, kInfo = 6 };

  // journal_stream: the value of JOURNAL_STREAM, when set.
  Console(std::FILE* out, std::FILE* err, const std::optional<std::string>& journal_stream = std::nullopt);

  // The same streams, every Line starting with prefix: the lines about one
  // of several routers name it.
  Console WithPrefix(std::string_view prefix) const;
  // The same, every Line also given to tee (without the prefix), which
  // must outlive the copy.
  Console WithTee(LineTee* tee) const;

  // One message line on standard output; the line end is added. Lines from
  // several threads do not interleave.
  void Line(std::string_view line, Level level = Level::kInfo) const;

  // Text as it is on standard error (help output, option errors), at the
  // error level.
  void Error(std::string_view text) const;

 private:
  std::FILE* out_;
  std::FILE* err_;
  bool out_journal_ = false;
  bool err_journal_ = false;
  std::string prefix_;
  LineTee* tee_ = nullptr;
};

}  // namespace exporter
