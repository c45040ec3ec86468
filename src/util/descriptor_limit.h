// The process's limit on open descriptors (RLIMIT_NOFILE).
#pragma once

#include <cstddef>

namespace util {

// Raises the soft limit to the hard one, as far as the kernel allows, and
// returns the soft limit in force afterwards. Many systems start services
// with a soft limit of 1,024 under a far higher hard one.
std::size_t RaiseDescriptorLimit();

// The soft limit in force.
std::size_t DescriptorLimit();

}  // namespace util
