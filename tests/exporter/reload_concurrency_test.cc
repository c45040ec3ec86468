// Reloads while scrapes and probes run: every answer comes from one whole
// configuration, old or new, and the main router and the probed one are
// swapped (a changed password, a changed concurrency) and kept (changed
// definitions) under the scrapers' feet. Run under ThreadSanitizer by make
// sanitize.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "router-sim/router_sim.h"
#include "served_exporter.h"

namespace exporter {
namespace {

using testing::SampleValue;
using testing::ServedExporter;

constexpr char kUptime[] = R"({"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo",
  "result":"UpTime","promDesc":{"fqName":"gateway_uptime_seconds","help":"up"},"promType":"CounterValue"})";
constexpr char kHosts[] = R"({"service":"urn:dslforum-org:service:Hosts:1","action":"GetHostNumberOfEntries",
  "result":"HostNumberOfEntries","promDesc":{"fqName":"gateway_hosts","help":"hosts"},"promType":"GaugeValue"})";

router_sim::Options NoAuth() {
  router_sim::Options o;
  o.digest_auth = false;
  return o;
}

TEST(ReloadConcurrencyTest, ConcurrentScrapesWhileReloading) {
  router_sim::RouterSim sim(NoAuth());
  ASSERT_TRUE(sim.Start());
  const std::string one = std::string("[") + kUptime + "]";
  const std::string both = std::string("[") + kUptime + "," + kHosts + "]";
  ScratchDir files;
  const std::string password = files.path() + "/pw", targets = files.path() + "/targets.json";
  std::ofstream(password) << "a";
  const auto write_targets = [&](int concurrency) {
    std::ofstream(targets) << R"({"targets": {"attic": {"gatewayUrl": ")" << sim.BaseURL()
                           << R"(", "nolua": true, "concurrency": )" << concurrency << "}}}";
  };
  write_targets(1);
  ServedExporter exporter(one, R"({"metrics": []})",
                          {"-gateway-url=" + sim.BaseURL(), "-gateway-luaurl=" + sim.LuaURL(), "-username=admin",
                           "-password-file=" + password, "-targets-file=" + targets});
  ASSERT_TRUE(exporter.serving()) << exporter.Stderr();
  for (int i = 0; i < 400 && SampleValue(exporter.Scrape().body, "gateway_uptime_seconds") < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::atomic<bool> failed{false};
  std::vector<std::jthread> scrapers;
  for (int t = 0; t < 4; ++t) {
    scrapers.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        if (t % 2 == 1) {
          const auto p = exporter.Scrape("2", "/probe?target=attic");
          if (p.status != 200 || p.body.find("zavrik_exporter_collectErrors 0\n") == std::string::npos) failed = true;
          continue;
        }
        const auto s = exporter.Scrape();
        // Either configuration's samples, never a gathering error.
        if (s.status != 200 || s.body.find("zavrik_exporter_config_last_reload_successful 1\n") == std::string::npos) {
          failed = true;
        }
      }
    });
  }
  for (int i = 0; i < 30; ++i) {
    std::ofstream(exporter.dir() + "/metrics.json") << (i % 2 == 0 ? both : one);
    // Now and then a new password or concurrency: that router starts afresh.
    if (i % 10 == 9) std::ofstream(password) << "p" << i;
    if (i % 10 == 4) write_targets(i % 20 == 4 ? 2 : 1);
    EXPECT_TRUE(exporter.Reload()) << exporter.Stderr();
  }
  scrapers.clear();
  EXPECT_FALSE(failed);

  std::ofstream(exporter.dir() + "/metrics.json") << both;
  ASSERT_TRUE(exporter.Reload());
  double hosts = -1;
  for (int i = 0; i < 400 && (hosts = SampleValue(exporter.Scrape().body, "gateway_hosts")) < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(hosts, 0);
  EXPECT_EQ(exporter.Stderr(), "");
}

}  // namespace
}  // namespace exporter
