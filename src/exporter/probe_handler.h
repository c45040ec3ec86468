// The handler of "/probe": GET /probe?target=NAME runs one collection pass
// over the router that the targets file names NAME, with that router's
// own state, and answers with its samples and counters in the formats of
// /metrics (gzip on request). A request without exactly one target
// parameter, or with a name the file does not hold, is answered 400 with
// one line of text, and nothing is contacted.
#pragma once

#include <atomic>
#include <memory>

#include "exporter/probe_targets.h"
#include "net/http_handler.h"

namespace exporter {

class ProbeHandler final : public net::HttpHandler {
 public:
  explicit ProbeHandler(std::shared_ptr<const ProbeTargets> targets) : targets_(std::move(targets)) {}

  void Serve(const net::ServerRequest& request, net::ResponseWriter& response) override;

  // The targets for the probes that arrive from now on (a reload); a probe
  // under way keeps the ones it started with.
  void SetTargets(std::shared_ptr<const ProbeTargets> targets) {
    targets_.store(std::move(targets), std::memory_order_release);
  }

 private:
  std::atomic<std::shared_ptr<const ProbeTargets>> targets_;
};

}  // namespace exporter
