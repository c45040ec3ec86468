#include "exporter/console.h"

#include <sys/stat.h>

#include <charconv>
#include <string>

namespace exporter {
namespace {

// JOURNAL_STREAM is "device:inode" of the stream systemd connected; a
// stream redirected since (a shell's "> file") is not it.
bool IsJournal(std::FILE* stream, const std::string& journal_stream) {
  const std::size_t colon = journal_stream.find(':');
  if (colon == std::string::npos) return false;
  unsigned long long dev = 0, ino = 0;
  const char* begin = journal_stream.data();
  const char* end = begin + journal_stream.size();
  auto d = std::from_chars(begin, begin + colon, dev);
  auto i = std::from_chars(begin + colon + 1, end, ino);
  if (d.ec != std::errc() || d.ptr != begin + colon || i.ec != std::errc() || i.ptr != end) return false;
  struct stat st {};
  const int fd = ::fileno(stream);
  return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

// text with each line (those ending in "\n" and a last one without)
// prefixed by the level.
std::string WithLevels(std::string_view text, Console::Level level) {
  const char tag[] = {'<', static_cast<char>('0' + static_cast<int>(level)), '>'};
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    out.append(tag, sizeof tag).append(text.substr(start, end - start));
    start = end;
  }
  return out;
}

void Write(std::FILE* stream, const std::string& text) {
  // One fwrite per message: stdio locks the stream for the call.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

Console::Console(std::FILE* out, std::FILE* err, const std::optional<std::string>& journal_stream)
    : out_(out), err_(err) {
  if (journal_stream) {
    out_journal_ = IsJournal(out, *journal_stream);
    err_journal_ = IsJournal(err, *journal_stream);
  }
}

Console Console::WithPrefix(std::string_view prefix) const {
  Console c = *this;
  c.prefix_.append(prefix);
  return c;
}

Console Console::WithTee(LineTee* tee) const {
  Console c = *this;
  c.tee_ = tee;
  return c;
}

void Console::Line(std::string_view line, Level level) const {
  if (tee_ != nullptr) tee_->Line(line);
  std::string text;
  text.reserve(prefix_.size() + line.size() + 1);
  text.append(prefix_).append(line);
  text += '\n';
  Write(out_, out_journal_ ? WithLevels(text, level) : text);
}

void Console::Error(std::string_view text) const {
  Write(err_, err_journal_ ? WithLevels(text, Level::kError) : std::string(text));
}

}  // namespace exporter
