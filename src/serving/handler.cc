#include "serving/handler.h"

#include <algorithm>
#include <atomic>

#include "metrics/exposition.h"
#include "serving/gzip.h"
#include "util/number.h"
#include "util/store_if_changed.h"

namespace serving {

// The handler's own two metrics, one collector for both.
struct MetricsHandler::Instruments final : metrics::Collector {
  static constexpr const char* kCodes[] = {"200", "500", "503"};

  metrics::Desc requests{"promhttp_metric_handler_requests_total", "Total number of scrapes by HTTP status code.", {"code"}};
  metrics::Desc in_flight_desc{"promhttp_metric_handler_requests_in_flight", "Current number of scrapes being served.", {}};
  std::atomic<std::uint64_t> answered[3] = {};
  std::atomic<std::int64_t> in_flight{0};

  void Describe(metrics::DescSink& sink) override {
    sink.Describe(requests);
    sink.Describe(in_flight_desc);
  }

  void Collect(metrics::SampleSink& sink) override {
    for (int i = 0; i < 3; ++i) {
      const double v = static_cast<double>(answered[i].load(std::memory_order_relaxed));
      (void)sink.Collect(requests, metrics::ValueType::Counter, v, {kCodes[i]});
    }
    const double v = static_cast<double>(in_flight.load(std::memory_order_relaxed));
    (void)sink.Collect(in_flight_desc, metrics::ValueType::Gauge, v);
  }

  bool Cheap() const override { return true; }

  void Count(int status) {
    const int i = status == 200 ? 0 : status == 500 ? 1 : status == 503 ? 2 : -1;
    if (i >= 0) answered[i].fetch_add(1, std::memory_order_relaxed);
  }
};

MetricsHandler::MetricsHandler(metrics::Registry& registry, std::shared_ptr<Instruments> instruments)
    : registry_(registry), instruments_(std::move(instruments)) {}

util::Expected<std::shared_ptr<MetricsHandler>> MetricsHandler::Create(metrics::Registry& registry) {
  auto instruments = std::make_shared<Instruments>();
  if (auto st = registry.Register(instruments); !st) return util::Fail(st.error().message);
  return std::shared_ptr<MetricsHandler>(new MetricsHandler(registry, std::move(instruments)));
}

std::shared_ptr<MetricsHandler> MetricsHandler::CreateUncounted(metrics::Registry& registry) {
  return std::shared_ptr<MetricsHandler>(new MetricsHandler(registry, nullptr));
}

std::optional<std::chrono::steady_clock::time_point> ScrapeDeadline(std::string_view timeout_seconds,
                                                                    std::chrono::steady_clock::time_point start) {
  if (timeout_seconds.empty()) return std::nullopt;
  util::Expected<double> seconds = util::ParseFloat(timeout_seconds);
  // NaN and negative values fail the comparison.
  if (!seconds || !(*seconds > 0)) return std::nullopt;
  const double timeout = std::min(*seconds, 86400.0);
  const double budget = std::max(timeout - std::min(0.5, timeout / 10), 0.1);
  return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(budget));
}

namespace {

// Answers with a plain-text body, as an HTTP error answer.
int SendError(net::ResponseWriter& response, std::string_view text) {
  net::HeaderMap& h = response.Header();
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  std::string body = "An error has occurred while serving metrics:\n\n";
  body.append(text);
  body += '\n';
  h.Set("Content-Length", std::to_string(body.size()));
  response.WriteHeader(500);
  (void)response.Write(body);
  return 500;
}

}  // namespace

void MetricsHandler::Serve(const net::ServerRequest& request, net::ResponseWriter& response) {
  Instruments* const in = instruments_.get();
  if (in != nullptr) in->in_flight.fetch_add(1, std::memory_order_relaxed);
  metrics::GatherOptions options;
  options.deadline =
      ScrapeDeadline(request.header.Get("X-Prometheus-Scrape-Timeout-Seconds"), std::chrono::steady_clock::now());
  const int status = [&] {
    const metrics::Format format = metrics::Negotiate(request.header.Get("Accept"));
    std::string body;
    {
      auto gathering = registry_.Gather(options);
      if (!gathering) return SendError(response, gathering.error().message);
      body.reserve(last_size_.load(std::memory_order_relaxed) + 4096);
      if (format == metrics::Format::ProtoDelimited) {
        metrics::WriteProtoDelimited(*gathering, body);
      } else {
        metrics::WriteText(*gathering, body);
      }
    }  // the samples are freed before compressing and sending
    util::StoreIfChanged(last_size_, body.size());
    net::HeaderMap& h = response.Header();
    if (metrics::GzipAccepted(request.header.Get("Accept-Encoding"))) {
      std::string compressed;
      if (auto st = Gzip(body, compressed); !st) return SendError(response, st.error().message);
      body.swap(compressed);
      h.Set("Content-Encoding", "gzip");
    }
    h.Set("Content-Type", metrics::ContentType(format));
    h.Set("Content-Length", std::to_string(body.size()));
    response.WriteHeader(200);
    (void)response.WriteOwned(std::move(body));
    return 200;
  }();
  if (in != nullptr) {
    in->in_flight.fetch_sub(1, std::memory_order_relaxed);
    in->Count(status);
  }
}

}  // namespace serving
