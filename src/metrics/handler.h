// The HTTP handler of "/metrics": gathers a registry on every request and
// answers with the negotiated format, gzip-compressed on request; on a
// gathering error it answers 500, text/plain, "An error has occurred while
// serving metrics:", an empty line and the error. It counts its own
// answers by status code in promhttp_metric_handler_requests_total (after
// each answer) and the answers in progress in
// promhttp_metric_handler_requests_in_flight.
#pragma once

#include <memory>

#include "metrics/registry.h"
#include "net/http_handler.h"
#include "util/error.h"

namespace metrics {

class MetricsHandler final : public net::HttpHandler {
 public:
  // Registers the handler's own two metrics in registry, which must outlive
  // the handler; fails with the registry's message when it rejects them.
  static util::Expected<std::shared_ptr<MetricsHandler>> Create(Registry& registry);

  void Serve(const net::ServerRequest& request, net::ResponseWriter& response) override;

  struct Instruments;  // the handler's own metrics

 private:
  MetricsHandler(Registry& registry, std::shared_ptr<Instruments> instruments);

  Registry& registry_;
  std::shared_ptr<Instruments> instruments_;
};

}  // namespace metrics
