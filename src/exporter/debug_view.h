// The debug view of /metrics and /probe: "?debug=true" (or "debug=1")
// answers, in text/plain, with what one collection pass did instead of the
// exposition alone: its deadline and total time, for every definition in
// file order where its results came from (the cache with their age, a load
// from the router with its time, a remembered failure, or not sent and
// why), the router requests it made (method, path, status, time, bytes;
// the digest exchange as its steps) and what came of it (samples, lines),
// and at the end the exposition the pass would have answered. The pass is
// a real one: it uses and fills the router's caches and counts as any
// scrape does. It never shows a credential, a session id or a login
// answer: the lines are the exporter's own log lines and requests show no
// header value, body or query.
//
// The view sits behind the same listener, TLS and basic authentication as
// the endpoint it describes, and keeps its deadline rule
// (X-Prometheus-Scrape-Timeout-Seconds). A request without the parameter
// costs one look at its query.
#pragma once

#include <memory>
#include <string_view>

#include "metrics/registry.h"
#include "net/http_handler.h"

namespace exporter {

enum class DebugAsk { kNo, kYes, kInvalid };

// Whether request asks for the debug view: "debug" given once as "true" or
// "1"; absent, "false" or "0": no; anything else is an error (400).
DebugAsk WantsDebug(const net::ServerRequest& request);

// Answers request with the debug view of one gathering of registry;
// endpoint names what it describes ("/metrics", "/probe?target=attic").
// A request whose debug value is invalid is answered 400.
void ServeDebugView(const net::ServerRequest& request, net::ResponseWriter& response, metrics::Registry& registry,
                    std::string_view endpoint);

// An endpoint's handler with its debug view: requests that ask for it get
// the view of registry, every other request goes to handler.
class WithDebugView final : public net::HttpHandler {
 public:
  WithDebugView(std::shared_ptr<net::HttpHandler> handler, metrics::Registry& registry, std::string endpoint)
      : handler_(std::move(handler)), registry_(registry), endpoint_(std::move(endpoint)) {}

  void Serve(const net::ServerRequest& request, net::ResponseWriter& response) override;

 private:
  std::shared_ptr<net::HttpHandler> handler_;
  metrics::Registry& registry_;  // outlives the handler
  std::string endpoint_;
};

}  // namespace exporter
