// The HTTP handler of "/metrics": gathers a registry on every request and
// answers with the negotiated format, gzip-compressed on request; on a
// gathering error it answers 500, text/plain, "An error has occurred while
// serving metrics:", an empty line and the error. It counts its own
// answers by status code in promhttp_metric_handler_requests_total (after
// each answer) and the answers in progress in
// promhttp_metric_handler_requests_in_flight.
//
// A request that says how long its sender waits for the answer (Prometheus
// sends "X-Prometheus-Scrape-Timeout-Seconds") gathers with a deadline a
// little before then (ScrapeDeadline), so that collectors end their work in
// time for the answer to arrive.
//
// Concurrent requests of one format, encoding and waiting time share their
// answer (shared_answer.h) once answers are large (kSharedFrom): each is
// still counted on its own. A small answer costs less to make again than
// to wait for another's: at 200 samples (30 KB) 64 connections got 102,000
// answers a second made each for itself, 26,000 shared; at 2,000 samples
// (270 KB) 5,000 made each for itself, 17,000 shared, with a fifth of the
// CPU and of the memory per answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "metrics/registry.h"
#include "net/http_handler.h"
#include "serving/shared_answer.h"
#include "util/error.h"

namespace serving {

// The gathering deadline of a request that arrived at start and whose
// sender waits timeout_seconds (the header's text) for the answer: that
// time less a margin for rendering and sending the answer of 10 % or 0.5 s,
// whichever is smaller, but at least 0.1 s after start; a timeout above a
// day counts as a day. None when the text is not a positive number.
std::optional<std::chrono::steady_clock::time_point> ScrapeDeadline(std::string_view timeout_seconds,
                                                                    std::chrono::steady_clock::time_point start);
// The same as the time from start.
std::optional<std::chrono::steady_clock::duration> ScrapeBudget(std::string_view timeout_seconds);

class MetricsHandler final : public net::HttpHandler {
 public:
  // The size of the last answer's text from which concurrent requests
  // share answers.
  static constexpr std::size_t kSharedFrom = 128 * 1024;

  // Registers the handler's own two metrics in registry, which must outlive
  // the handler; fails with the registry's message when it rejects them.
  static util::Expected<std::shared_ptr<MetricsHandler>> Create(metrics::Registry& registry);
  // A handler whose answers hold the registry's metrics only: it adds and
  // counts nothing of its own (an answer about another system, such as a
  // probe's).
  static std::shared_ptr<MetricsHandler> CreateUncounted(metrics::Registry& registry);

  void Serve(const net::ServerRequest& request, net::ResponseWriter& response) override;

  struct Instruments;  // the handler's own metrics

 private:
  MetricsHandler(metrics::Registry& registry, std::shared_ptr<Instruments> instruments);
  // The answer of kind for requests that arrived from first_arrival on.
  Answer Make(const AnswerKind& kind, std::chrono::steady_clock::time_point first_arrival);

  metrics::Registry& registry_;
  std::shared_ptr<Instruments> instruments_;  // null when uncounted
  AnswerRounds rounds_;
  // Size of the last answer, to size the next one's buffer at once.
  std::atomic<std::size_t> last_size_{0};
};

}  // namespace serving
