// Giving back the pages of start-up. What start-up touches of the program's
// and its libraries' code and read-only data (parsing options, definitions
// and the web configuration, the libraries' initialisation, the symbol
// tables that binding every symbol at load reads) stays mapped, and counts
// in the resident set, for the process's life although serving never uses
// most of it again: 10 MiB of file pages against 2 MiB of the process's own
// memory at idle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace exporter {

struct AddressRange {
  std::uintptr_t begin = 0, end = 0;
  bool operator==(const AddressRange&) const = default;
};

// The mappings listed in smaps (the text of /proc/PID/smaps) whose pages
// may be dropped and read again from their file on next use: private
// mappings of a file, not writable, holding no page of their own (no
// "Anonymous" page, as relocated data has). Fails on a mapping line it
// cannot read.
util::Expected<std::vector<AddressRange>> ReleasableMappings(std::string_view smaps);

// Unmaps the pages of every releasable mapping of this process
// (madvise MADV_DONTNEED): they stay in the page cache, shared, and what
// the process touches again is mapped back from there. Returns the bytes
// of the mappings released; in a 32-bit build, none (0).
util::Expected<std::size_t> ReleaseCleanFilePages();

}  // namespace exporter
