#include "net/connection_pool.h"

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace net {

struct ConnectionPool::Impl {
  explicit Impl(std::size_t max) : max_idle(max) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Not DNS answers: curl prunes its DNS cache by walking all of it as
    // transfers start, under the share's lock, and a shared one holds an
    // entry per router (thousands: loading 10,000 took 1.5 x the CPU and
    // 2.3 x the time). A request that reuses a kept connection resolves
    // nothing, so only a new connection asks the resolver.
  }
  ~Impl() { curl_share_cleanup(share); }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->locks[data].unlock(); }

  std::size_t max_idle;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

ConnectionPool::ConnectionPool(std::size_t max_idle) : impl_(std::make_unique<Impl>(max_idle)) {}
ConnectionPool::~ConnectionPool() = default;

std::size_t ConnectionPool::MaxIdle() const { return impl_->max_idle; }
void* ConnectionPool::CurlShare() const { return impl_->share; }

}  // namespace net
