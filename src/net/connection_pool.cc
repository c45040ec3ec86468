#include "net/connection_pool.h"

#include <curl/curl.h>

#include <array>
#include <deque>
#include <mutex>
#include <utility>

#include "util/mutex.h"

namespace net {

struct ConnectionPool::Impl {
  explicit Impl(std::size_t max) : max_idle(max) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Not DNS answers: curl prunes its DNS cache by walking all of it as
    // transfers start, under the share's lock, and a shared one holds an
    // entry per router (thousands: loading 10,000 took 1.5 x the CPU and
    // 2.3 x the time). A request that reuses a kept connection resolves
    // nothing, so only a new connection asks the resolver.
  }
  ~Impl() {
    // The handles first: they use the share.
    for (const Idle& i : idle) curl_easy_cleanup(i.handle);
    curl_share_cleanup(share);
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->locks[data].unlock(); }

  struct Idle {
    std::string origin;
    CURL* handle;
  };

  const std::size_t max_idle;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  mutable util::Mutex mu;
  std::deque<Idle> idle GUARDED_BY(mu);  // the longest idle first
};

ConnectionPool::ConnectionPool(std::size_t max_idle) : impl_(std::make_unique<Impl>(max_idle)) {}
ConnectionPool::~ConnectionPool() = default;

std::size_t ConnectionPool::MaxIdle() const { return impl_->max_idle; }

std::size_t ConnectionPool::Idle() const {
  util::MutexLock lock(impl_->mu);
  return impl_->idle.size();
}

ConnectionPool::Lease ConnectionPool::Take(std::string origin) const {
  CURL* h = nullptr;
  {
    util::MutexLock lock(impl_->mu);
    std::deque<Impl::Idle>& idle = impl_->idle;
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
      if (it->origin == origin) {
        h = it->handle;
        idle.erase(std::next(it).base());
        break;
      }
    }
  }
  if (h == nullptr) h = curl_easy_init();
  if (h != nullptr) {
    curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  }
  return Lease(this, std::move(origin), h);
}

void ConnectionPool::Give(std::string origin, void* handle) const {
  // Idle, it points to nothing of the transfer that ended (header lists,
  // buffers, sinks); its connection stays.
  curl_easy_reset(static_cast<CURL*>(handle));
  CURL* oldest = nullptr;
  {
    util::MutexLock lock(impl_->mu);
    std::deque<Impl::Idle>& idle = impl_->idle;
    idle.push_back({std::move(origin), static_cast<CURL*>(handle)});
    if (idle.size() > impl_->max_idle) {
      oldest = idle.front().handle;
      idle.pop_front();
    }
  }
  // Closing its connection takes no lock of the pool.
  if (oldest != nullptr) curl_easy_cleanup(oldest);
}

ConnectionPool::Lease::~Lease() {
  if (handle_ != nullptr) pool_->Give(std::move(origin_), handle_);
}

}  // namespace net
