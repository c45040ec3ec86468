#include "metrics/gzip.h"

#include <zlib.h>

namespace metrics {

util::Status Gzip(std::string_view data, std::string& out) {
  z_stream z{};
  // 15 window bits + 16: gzip wrapper. Fastest level: compression runs on
  // every scrape and the gain of higher levels is small for this text.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return util::Fail("gzip: cannot initialise compressor");
  }
  const std::size_t start = out.size();
  const uLong bound = deflateBound(&z, static_cast<uLong>(data.size()));
  out.resize(start + bound);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
  z.avail_out = static_cast<uInt>(bound);
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) {
    out.resize(start);
    return util::Fail("gzip: compression failed");
  }
  out.resize(start + written);
  return {};
}

}  // namespace metrics
