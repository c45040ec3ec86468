#include "exporter/console.h"

#include <string>

namespace exporter {

Console Console::WithPrefix(std::string_view prefix) const {
  Console c = *this;
  c.prefix_.append(prefix);
  return c;
}

void Console::Line(std::string_view line) const {
  // One fwrite per line: stdio locks the stream for the call.
  std::string text;
  text.reserve(prefix_.size() + line.size() + 1);
  text.append(prefix_).append(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

void Console::Error(std::string_view text) const {
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
}

}  // namespace exporter
