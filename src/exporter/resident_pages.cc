#include "exporter/resident_pages.h"

#include <sys/mman.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "util/file.h"

namespace exporter {
namespace {

// The next blank-separated word of text, taken off its front.
std::string_view Word(std::string_view& text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  const std::size_t end = std::min(text.find(' '), text.size());
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

bool ParseHex(std::string_view text, std::uintptr_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

util::Expected<std::vector<AddressRange>> ReleasableMappings(std::string_view smaps) {
  std::vector<AddressRange> out;
  AddressRange range;
  bool candidate = false;  // the current mapping, until its Anonymous line says otherwise
  while (!smaps.empty()) {
    const std::size_t eol = std::min(smaps.find('\n'), smaps.size());
    std::string_view line = smaps.substr(0, eol);
    smaps.remove_prefix(std::min(eol + 1, smaps.size()));
    std::string_view rest = line;
    const std::string_view first = Word(rest);
    if (first.empty()) continue;
    if (first.back() == ':') {
      if (first == "Anonymous:" && candidate) {
        if (Word(rest) != "0") candidate = false;
        if (candidate) out.push_back(range);
        candidate = false;
      }
      continue;
    }
    // "begin-end perms offset device inode [path]"
    const std::size_t dash = first.find('-');
    const std::string_view perms = Word(rest);
    if (dash == std::string_view::npos || !ParseHex(first.substr(0, dash), range.begin) ||
        !ParseHex(first.substr(dash + 1), range.end) || perms.size() != 4) {
      return util::Fail("smaps: unreadable mapping line \"" + std::string(line.substr(0, 80)) + "\"");
    }
    for (int i = 0; i < 3; ++i) (void)Word(rest);
    const std::string_view path = Word(rest);
    candidate = perms[1] != 'w' && perms[3] == 'p' && path.starts_with('/') && range.end > range.begin;
  }
  return out;
}

util::Expected<std::size_t> ReleaseCleanFilePages() {
  // A 32-bit process keeps its pages: run under emulation (qemu-user, as
  // an armhf image may be) its smaps does not describe its mappings
  // faithfully (one ended at 0x100000000), and dropping them aborted it.
  if constexpr (sizeof(void*) < 8) return std::size_t{0};
  util::Expected<std::string> smaps = util::ReadFile("/proc/self/smaps");
  if (!smaps) return util::Fail(smaps.error().message);
  util::Expected<std::vector<AddressRange>> ranges = ReleasableMappings(*smaps);
  if (!ranges) return util::Fail(ranges.error().message);
  std::size_t bytes = 0;
  for (const AddressRange& r : *ranges) {
    // Read-only pages of a file and none of the process's own: nothing is
    // lost, as when the kernel reclaims them under memory pressure.
    if (::madvise(reinterpret_cast<void*>(r.begin), r.end - r.begin, MADV_DONTNEED) != 0) {
      return util::Fail(std::string("madvise: ") + std::strerror(errno));
    }
    bytes += r.end - r.begin;
  }
  return bytes;
}

}  // namespace exporter
