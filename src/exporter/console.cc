#include "exporter/console.h"

#include <string>

namespace exporter {

void Console::Line(std::string_view line) const {
  // One fwrite per line: stdio locks the stream for the call.
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

void Console::Error(std::string_view text) const {
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
}

}  // namespace exporter
