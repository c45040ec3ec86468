#include "serving/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace serving {
namespace {

constexpr int kWindowBits = 15, kMemLevel = 7;

// A compressor set up once: 15 window bits + 16 for the gzip wrapper, the
// fastest level (compression runs on every scrape and higher levels gain
// little on this text). Memory level 7 rather than zlib's default 8 halves
// the hash table and the symbol buffer (64 KB less per compressor, most of
// it touched on every answer, and half the table to clear on each reset):
// answers come out as small as with 8, and with 6 large answers compress
// about 15 % slower. zlib's state (about 210 KB) is carved from one
// block of the compressor's own: from the heaps, its parts would stay
// among the blocks of the thread that made it while the compressor waits
// in the pool for the next answer, keeping that thread's heap from
// shrinking below them after every scrape.
struct Compressor {
  z_stream z{};
  bool ok = false;
  std::chrono::steady_clock::time_point idle_since;  // set while it waits in the pool
  std::unique_ptr<char[]> block;
  std::size_t used = 0;
  static constexpr std::size_t kBlock =
      (std::size_t{4} << kWindowBits) + (std::size_t{2} << (kMemLevel + 8)) + 16 * 1024;  // parts + deflate's own state

  Compressor() : block(std::make_unique_for_overwrite<char[]>(kBlock)) {
    z.zalloc = &Allocate;
    z.zfree = &Free;
    z.opaque = this;
    ok = deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, kWindowBits + 16, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Compressor() {
    if (ok) deflateEnd(&z);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // deflateInit2 asks for each part once; deflateEnd frees them all.
  static voidpf Allocate(voidpf self, uInt items, uInt size) {
    auto* c = static_cast<Compressor*>(self);
    const std::size_t bytes = (std::size_t{items} * size + 15) & ~std::size_t{15};
    if (bytes > kBlock - c->used) return Z_NULL;
    void* p = c->block.get() + c->used;
    c->used += bytes;
    return p;
  }
  static void Free(voidpf, voidpf) {}
};

// Idle compressors for reuse. Setting one up takes about 210 KB that the
// allocator hands back to the system when it is freed, so a compressor per
// answer costs dozens of page faults every time. Lock-free slots, at most
// one idle compressor per CPU (up to 16): a compressor taken when none is
// idle is made afresh, and one given back when every slot is taken is freed.
//
// A compressor left idle for kIdleLimit is freed: otherwise the pool keeps
// as many as the most answers ever compressed at once (a burst of clients
// released together after a router hang), each holding 100 to 150 KB of
// touched pages, and the resident set steps up with every new peak for good.
// Under steady load every pooled compressor is in use well within the limit.
class Pool {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kIdleLimit = std::chrono::seconds(10);

  Pool() : count_(std::clamp(std::thread::hardware_concurrency(), 2u, 16u)) {}
  ~Pool() {
    for (std::size_t i = 0; i < count_; ++i) delete slots_[i].load();
  }

  std::unique_ptr<Compressor> Take() {
    for (std::size_t i = 0; i < count_; ++i) {
      if (slots_[i].load(std::memory_order_relaxed) == nullptr) continue;
      if (Compressor* c = slots_[i].exchange(nullptr, std::memory_order_acquire)) return std::unique_ptr<Compressor>(c);
    }
    return std::make_unique<Compressor>();
  }

  void Give(std::unique_ptr<Compressor> c) {
    const Clock::time_point now = Clock::now();
    FreeIdle(now);
    if (deflateReset(&c->z) != Z_OK) return;
    c->idle_since = now;
    for (std::size_t i = 0; i < count_; ++i) {
      if (Put(i, c.get())) {
        (void)c.release();
        return;
      }
    }
  }

 private:
  bool Put(std::size_t i, Compressor* c) {
    Compressor* expected = nullptr;
    return slots_[i].load(std::memory_order_relaxed) == nullptr &&
           slots_[i].compare_exchange_strong(expected, c, std::memory_order_release);
  }

  // At most once per half limit, one caller frees the compressors idle for
  // longer than the limit. Taking a slot makes its compressor the caller's
  // to read; a young one goes back (or is freed in the rare case that its
  // slot was filled meanwhile).
  void FreeIdle(Clock::time_point now) {
    const std::int64_t at = now.time_since_epoch().count();
    std::int64_t due = next_sweep_.load(std::memory_order_relaxed);
    if (at < due ||
        !next_sweep_.compare_exchange_strong(due, at + (kIdleLimit / 2).count(), std::memory_order_relaxed)) {
      return;
    }
    for (std::size_t i = 0; i < count_; ++i) {
      if (slots_[i].load(std::memory_order_relaxed) == nullptr) continue;
      std::unique_ptr<Compressor> c(slots_[i].exchange(nullptr, std::memory_order_acquire));
      if (c && now - c->idle_since < kIdleLimit && Put(i, c.get())) (void)c.release();
    }
  }

  const std::size_t count_;
  std::atomic<Compressor*> slots_[16] = {};
  std::atomic<std::int64_t> next_sweep_{0};  // Clock ticks
};

Pool& Compressors() {
  static Pool pool;
  return pool;
}

}  // namespace

util::Status Gzip(std::string_view data, std::string& out) {
  std::unique_ptr<Compressor> c = Compressors().Take();
  if (!c->ok) return util::Fail("gzip: cannot initialise compressor");
  z_stream& z = c->z;
  const std::size_t start = out.size();
  const uLong bound = deflateBound(&z, static_cast<uLong>(data.size()));
  int rc = Z_STREAM_ERROR;
  // Room for the worst case, not filled first: the answer takes a fraction
  // of it, and the rest of a large block is never touched.
  out.resize_and_overwrite(start + bound, [&](char* buf, std::size_t) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(buf + start);
    z.avail_out = static_cast<uInt>(bound);
    rc = deflate(&z, Z_FINISH);
    return rc == Z_STREAM_END ? start + z.total_out : start;
  });
  Compressors().Give(std::move(c));
  if (rc != Z_STREAM_END) return util::Fail("gzip: compression failed");
  return {};
}

}  // namespace serving
