/*
 * Answers a probe by finding the one named target in the current set and passing the request to
 * that target's handler or to the debug view. Requests that name no single known target get a 400
 * with one line of text.
 */
#include "exporter/probe_handler.h"

#include <string>
#include <string_view>
#include <vector>

#include "exporter/debug_view.h"

#include "util/quote.h"

namespace exporter {
namespace {

// An unknown name is echoed only this far.
constexpr std::size_t kShownNameBytes = 64;

void BadRequest(net::ResponseWriter& response, std::string line) {
  // Added before Content-Length is computed, so that the length includes it.
  line += '\n';
  net::HeaderMap& h = response.Header();
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("Content-Length", std::to_string(line.size()));
  response.WriteHeader(400);
  (void)response.WriteOwned(std::move(line));
}

}  // namespace

void ProbeHandler::Serve(const net::ServerRequest& request, net::ResponseWriter& response) {
  const std::vector<std::string_view> names = request.QueryValues("target");
  if (names.empty()) return BadRequest(response, "the target parameter is missing");
  if (names.size() > 1) return BadRequest(response, "the target parameter is given more than once");
  // Loaded once and held until the method returns: target points into this set, which a concurrent
  // SetTargets could otherwise release.
  const std::shared_ptr<const ProbeTargets> targets = targets_.load(std::memory_order_acquire);
  const ProbeTarget* target = targets->Find(names[0]);
  if (target == nullptr) {
    const std::string_view name = names[0];
    std::string shown = util::Quote(name.substr(0, kShownNameBytes));
    if (name.size() > kShownNameBytes) shown += "...";
    return BadRequest(response, "unknown target " + shown + ": only the targets file's names can be probed");
  }
  if (WantsDebug(request) != DebugAsk::kNo) {
    return ServeDebugView(request, response, *target->registry, "/probe?target=" + target->name);
  }
  target->handler->Serve(request, response);
}

}  // namespace exporter
