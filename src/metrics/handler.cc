/*
 * Answers every request with status 500 and one fixed line, reading neither the request nor the
 * registry.
 */
#include "metrics/handler.h"

namespace metrics {

struct MetricsHandler::Instruments {};

MetricsHandler::MetricsHandler(Registry& registry, std::shared_ptr<Instruments> instruments)
    : registry_(registry), instruments_(std::move(instruments)) {}

util::Expected<std::shared_ptr<MetricsHandler>> MetricsHandler::Create(Registry& registry) {
  // The constructor is private, so std::make_shared could not call it; hence the plain new.
  return std::shared_ptr<MetricsHandler>(new MetricsHandler(registry, std::make_shared<Instruments>()));
}

void MetricsHandler::Serve(const net::ServerRequest&, net::ResponseWriter& response) {
  response.WriteHeader(500);
  (void)response.Write("not yet available\n");
}

}  // namespace metrics
