// Counting the process's open file descriptors for process_open_fds, as the
// reference clients count them: the entries /proc/self/fd lists, the
// listing's own descriptor among them.
#pragma once

namespace metrics {

// From the size the kernel gives /proc/self/fd (Linux 6.2 and later: the
// number of open descriptors, taken under one lock; listing the directory
// takes a lock per descriptor, which overlapping scrapes contend for), plus
// the descriptor a listing would open. -1 where the kernel gives no count.
int OpenFdsFromSize();

// By listing /proc/self/fd; -1 when it cannot be read.
int OpenFdsByListing();

// The first of the two that counts.
int CountOpenFds();

}  // namespace metrics
