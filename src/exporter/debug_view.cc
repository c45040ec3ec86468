/*
 * Runs one gathering of a registry with a trace attached and answers with a plain-text report of
 * its timing, the trace and the exposition. WithDebugView passes requests that do not ask for
 * debug to the wrapped handler; the others, malformed ones included, reach ServeDebugView, which
 * reads the parameter again and answers 400 itself, so the check also holds when it is called
 * directly.
 */
#include "exporter/debug_view.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "exporter/pass_trace.h"
#include "metrics/exposition.h"
#include "serving/handler.h"

namespace exporter {
namespace {

// Takes the body by value: its size has to be read for Content-Length before the move at the end
// empties it.
void Answer(net::ResponseWriter& response, int status, std::string body) {
  net::HeaderMap& h = response.Header();
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("Cache-Control", "no-store");
  h.Set("Content-Length", std::to_string(body.size()));
  response.WriteHeader(status);
  (void)response.WriteOwned(std::move(body));
}

std::string Seconds(std::chrono::steady_clock::duration d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", std::chrono::duration<double>(d).count());
  return buf;
}

}  // namespace

DebugAsk WantsDebug(const net::ServerRequest& request) {
  if (request.query.empty()) return DebugAsk::kNo;
  const std::vector<std::string_view> values = request.QueryValues("debug");
  if (values.empty()) return DebugAsk::kNo;
  // A repeated parameter is refused even when its values agree: "debug=1&debug=1" is invalid.
  if (values.size() > 1) return DebugAsk::kInvalid;
  if (values[0] == "true" || values[0] == "1") return DebugAsk::kYes;
  if (values[0] == "false" || values[0] == "0") return DebugAsk::kNo;
  return DebugAsk::kInvalid;
}

void ServeDebugView(const net::ServerRequest& request, net::ResponseWriter& response, metrics::Registry& registry,
                    std::string_view endpoint) {
  if (WantsDebug(request) == DebugAsk::kInvalid) {
    return Answer(response, 400, "the debug parameter is given once, as true or false\n");
  }
  // The deadline and the total time both count from this one reading, so the report can print the
  // deadline as its distance from start.
  const auto start = std::chrono::steady_clock::now();
  PassTrace trace;
  metrics::GatherOptions options;
  options.deadline = serving::ScrapeDeadline(request.header.Get("X-Prometheus-Scrape-Timeout-Seconds"), start);
  options.trace = &trace;
  auto gathering = registry.Gather(options);
  // Taken before the report is built, so the total leaves out the rendering.
  const auto total = std::chrono::steady_clock::now() - start;

  std::string out = "debug view of one collection pass of " + std::string(endpoint) + "\n";
  out += options.deadline ? "deadline: " + Seconds(*options.deadline - start) + " after the request\n"
                          : "deadline: none (the request gave no X-Prometheus-Scrape-Timeout-Seconds)\n";
  out += "total time: " + Seconds(total) + "\n\n";
  trace.Render(out);
  out += "\nthe exposition it would have answered:\n";
  if (gathering) {
    metrics::WriteText(*gathering, out);
  } else {
    // What the endpoint answers with status 500.
    out += "An error has occurred while serving metrics:\n\n" + gathering.error().message + "\n";
  }
  // A failed gathering is also answered with 200 here, since its error is part of the report.
  Answer(response, 200, std::move(out));
}

void WithDebugView::Serve(const net::ServerRequest& request, net::ResponseWriter& response) {
  if (WantsDebug(request) == DebugAsk::kNo) return handler_->Serve(request, response);
  ServeDebugView(request, response, registry_, endpoint_);
}

}  // namespace exporter
