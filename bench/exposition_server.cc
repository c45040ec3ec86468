// The serving path under load: N router samples (the benchmark families)
// in the process-wide registry, with the process metrics and the handler's
// own, served on "/metrics" by the exporter's HTTP server. For side-by-side
// measurements with a load tool (wrk) against the Go reference exporter.
//
//   exposition_server [-listen 127.0.0.1:19102] [-n 200]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "serving/handler.h"
#include "metrics/process_collector.h"
#include "metrics/registry.h"
#include "net/http_server.h"
#include "router_families.h"

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:19102";
  int n = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "-listen") listen = argv[i + 1];
    if (flag == "-n") n = std::atoi(argv[i + 1]);
  }
  metrics::Registry registry;
  (void)registry.Register(metrics::NewProcessCollector());
  if (auto st = registry.Register(std::make_shared<bench::RouterCollector>(n)); !st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return 2;
  }
  auto handler = serving::MetricsHandler::Create(registry);
  if (!handler) return 2;
  std::printf("serving %d samples at http://%s/metrics\n", n, listen.c_str());
  std::fflush(stdout);
  util::Error e = net::ListenAndServe(listen, {{"/metrics", *handler}});
  std::fprintf(stderr, "%s\n", e.message.c_str());
  return 1;
}
