/*
 * Answers a scrape by rendering the registry's metrics into one immutable Answer and copying its
 * headers and body to the response. Serve turns the request headers into an AnswerKind, then
 * either calls Make directly or lets AnswerRounds run it for several requests together. Make
 * gathers, renders and optionally compresses; a gathering or compression failure becomes a 500
 * answer in place of the metrics. The size of the last rendered text is shared between requests:
 * it sizes the next buffer and decides whether answers are shared. The counters are atomics
 * because concurrent Serve calls update them while a gathering may read them.
 */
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
  // Index i here labels answered[i], and Count maps statuses to the same indexes, so the three
  // must change together.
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
    // Any other status gives -1 and is left uncounted, which also keeps the index inside the
    // array.
    const int i = status == 200 ? 0 : status == 500 ? 1 : status == 503 ? 2 : -1;
    if (i >= 0) answered[i].fetch_add(1, std::memory_order_relaxed);
  }
};

MetricsHandler::MetricsHandler(metrics::Registry& registry, std::shared_ptr<Instruments> instruments)
    : registry_(registry), instruments_(std::move(instruments)) {}

util::Expected<std::shared_ptr<MetricsHandler>> MetricsHandler::Create(metrics::Registry& registry) {
  auto instruments = std::make_shared<Instruments>();
  if (auto st = registry.Register(instruments); !st) return util::Fail(st.error().message);
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<MetricsHandler>(new MetricsHandler(registry, std::move(instruments)));
}

std::shared_ptr<MetricsHandler> MetricsHandler::CreateUncounted(metrics::Registry& registry) {
  return std::shared_ptr<MetricsHandler>(new MetricsHandler(registry, nullptr));
}

std::optional<std::chrono::steady_clock::duration> ScrapeBudget(std::string_view timeout_seconds) {
  if (timeout_seconds.empty()) return std::nullopt;
  util::Expected<double> seconds = util::ParseFloat(timeout_seconds);
  // NaN and negative values fail the comparison.
  if (!seconds || !(*seconds > 0)) return std::nullopt;
  // The cap also keeps the conversion to integer clock ticks below from overflowing on huge
  // values.
  const double timeout = std::min(*seconds, 86400.0);
  // A timeout of 10 gives 10 - 0.5 = 9.5 s, 2 gives 2 - 0.2 = 1.8 s, and 0.05 gives 0.045 s,
  // raised to 0.1 s.
  const double budget = std::max(timeout - std::min(0.5, timeout / 10), 0.1);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(budget));
}

std::optional<std::chrono::steady_clock::time_point> ScrapeDeadline(std::string_view timeout_seconds,
                                                                    std::chrono::steady_clock::time_point start) {
  const auto budget = ScrapeBudget(timeout_seconds);
  if (!budget) return std::nullopt;
  return start + *budget;
}

namespace {

// A plain-text answer of status 500.
Answer ErrorAnswer(std::string_view text) {
  Answer a;
  a.status = 500;
  a.header.Set("Content-Type", "text/plain; charset=utf-8");
  a.header.Set("X-Content-Type-Options", "nosniff");
  std::string body = "An error has occurred while serving metrics:\n\n";
  body.append(text);
  body += '\n';
  a.header.Set("Content-Length", std::to_string(body.size()));
  a.body = std::make_shared<const std::string>(std::move(body));
  return a;
}

}  // namespace

Answer MetricsHandler::Make(const AnswerKind& kind, std::chrono::steady_clock::time_point first_arrival) {
  metrics::GatherOptions options;
  // Counted from the arrival, not from now, so time spent waiting for a running round uses up the
  // budget.
  if (kind.budget) options.deadline = first_arrival + *kind.budget;
  std::string body;
  {
    auto gathering = registry_.Gather(options);
    if (!gathering) return ErrorAnswer(gathering.error().message);
    body.reserve(last_size_.load(std::memory_order_relaxed) + 4096);
    if (kind.format == metrics::Format::ProtoDelimited) {
      metrics::WriteProtoDelimited(*gathering, body);
    } else {
      metrics::WriteText(*gathering, body);
    }
  }  // the samples are freed before compressing and sending
  // Taken before compression, since both the reserve above and the kSharedFrom test in Serve are
  // about the uncompressed text. A failed gathering returns earlier and leaves the old value.
  util::StoreIfChanged(last_size_, body.size());
  Answer a;
  if (kind.gzip) {
    std::string compressed;
    if (auto st = Gzip(body, compressed); !st) return ErrorAnswer(st.error().message);
    // From here body holds the compressed bytes, so Content-Length has to be computed after this
    // step.
    body.swap(compressed);
    a.header.Set("Content-Encoding", "gzip");
  }
  a.header.Set("Content-Type", metrics::ContentType(kind.format));
  a.header.Set("Content-Length", std::to_string(body.size()));
  a.body = std::make_shared<const std::string>(std::move(body));
  return a;
}

void MetricsHandler::Serve(const net::ServerRequest& request, net::ResponseWriter& response) {
  const auto arrival = std::chrono::steady_clock::now();
  Instruments* const in = instruments_.get();
  // Raised before gathering, so a scrape sees itself in the gauge, while its status is counted
  // only after the response is written and first shows in a later scrape.
  if (in != nullptr) in->in_flight.fetch_add(1, std::memory_order_relaxed);
  const AnswerKind kind{metrics::Negotiate(request.header.Get("Accept")),
                        metrics::GzipAccepted(request.header.Get("Accept-Encoding")),
                        ScrapeBudget(request.header.Get("X-Prometheus-Scrape-Timeout-Seconds"))};
  // The size starts at 0, so requests make their own answers until a text of at least 131,072
  // bytes has been rendered. The size is kept across all kinds, not per format.
  const std::shared_ptr<const Answer> answer =
      last_size_.load(std::memory_order_relaxed) < kSharedFrom
          ? std::make_shared<const Answer>(Make(kind, arrival))
          : rounds_.Take(kind, arrival, [&](std::chrono::steady_clock::time_point first) { return Make(kind, first); });
  net::HeaderMap& h = response.Header();
  for (const net::Header& f : answer->header.fields()) h.Set(f.name, f.value);
  response.WriteHeader(answer->status);
  (void)response.WriteShared(answer->body);
  if (in != nullptr) {
    in->in_flight.fetch_sub(1, std::memory_order_relaxed);
    in->Count(answer->status);
  }
}

}  // namespace serving
