/*
 * Puts a steady scrape load on an HTTP server on 127.0.0.1. Each client is a thread running Run,
 * which fetches /metrics once per interval over its own curl handle and appends a Scrape to a
 * shared list that Take empties. The pause and stop flags, the idle count and that list are
 * guarded by mu_, and cv_ wakes both the clients and a waiting Pause. No lock is held during a
 * transfer.
 */
#include "stress/scrapers.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <string_view>

namespace stress {
namespace {

struct Body {
  std::string text;
};

// Any return value other than size * n makes libcurl abort the transfer with a write error.
size_t Append(char* data, size_t size, size_t n, void* user) {
  static_cast<Body*>(user)->text.append(data, size * n);
  return size * n;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

Scrapers::Scrapers(ScraperOptions options) : options_(std::move(options)) {
  // Must precede the threads, whose curl_easy_init would otherwise initialize the library lazily
  // and concurrently.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (int i = 0; i < options_.clients; ++i) threads_.emplace_back(&Scrapers::Run, this, i);
}

Scrapers::~Scrapers() { Stop(); }

// Blocks until every client is idle with its connection closed; a scrape in flight finishes first,
// so this can last up to the scrape timeout.
void Scrapers::Pause() {
  util::MutexLock lock(mu_);
  paused_ = true;
  cv_.NotifyAll();
  while (idle_ != options_.clients && !stopped_) cv_.Wait(lock);
}

void Scrapers::Resume() {
  util::MutexLock lock(mu_);
  paused_ = false;
  cv_.NotifyAll();
}

void Scrapers::Stop() {
  {
    util::MutexLock lock(mu_);
    stopped_ = true;
    cv_.NotifyAll();
  }
  // Joined without mu_, which clients need to record their last scrape and see stopped_.
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

std::vector<Scrape> Scrapers::Take() {
  util::MutexLock lock(mu_);
  return std::exchange(scrapes_, {});
}

void Scrapers::Run(int index) {
  const std::string url = "http://127.0.0.1:" + std::to_string(options_.port) + "/metrics";
  // Half the clients ask as Prometheus does (protocol buffers, gzip), half
  // for plain text.
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(
      nullptr, ("X-Prometheus-Scrape-Timeout-Seconds: " + std::to_string(options_.timeout.count())).c_str()));
  if (index % 2 == 1) {
    curl_slist_append(headers.get(),
                      "Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                      "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.1");
  }
  // Declared after headers so it is destroyed first: curl does not copy the header list.
  std::unique_ptr<CURL, CurlDeleter> h;
  // Staggers the starts: with 4 clients, client 1 begins a quarter interval in.
  auto next = SteadyClock::now() + options_.interval * index / std::max(1, options_.clients);
  for (;;) {
    {
      util::MutexLock lock(mu_);
      if (paused_ && !stopped_) {
        h.reset();  // closes the connection
        ++idle_;
        cv_.NotifyAll();
        while (paused_ && !stopped_) cv_.Wait(lock);
        --idle_;
        next = SteadyClock::now();
      }
      if (stopped_) return;
      if (next > SteadyClock::now()) {
        while (!paused_ && !stopped_ && cv_.WaitUntil(lock, next)) {
        }
        if (paused_ || stopped_) continue;
      }
    }
    if (!h) {
      h.reset(curl_easy_init());
      curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
      curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count() * 1000));
      curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
      curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &Append);
      if (index % 2 == 1) curl_easy_setopt(h.get(), CURLOPT_ACCEPT_ENCODING, "gzip");
    }
    Body body;
    // Set for each scrape, since body lives for one iteration only.
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
    Scrape s;
    s.start = SteadyClock::now();
    CURLcode rc = curl_easy_perform(h.get());
    s.end = SteadyClock::now();
    if (rc == CURLE_OK) {
      curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &s.status);
      s.has_marker = !options_.marker.empty() && body.text.find(options_.marker) != std::string::npos;
    } else {
      s.error = curl_easy_strerror(rc);
      h.reset();  // a new connection for the next scrape
    }
    // With a 10 s interval, a scrape due at 20 that ends at 33 is followed at 33, not 30.
    next = std::max(next + options_.interval, s.end);  // no bursts to catch up
    util::MutexLock lock(mu_);
    scrapes_.push_back(std::move(s));
  }
}

}  // namespace stress
