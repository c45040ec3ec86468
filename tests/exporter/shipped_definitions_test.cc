// The shipped definition files against the simulated router: every
// definition yields samples, and a collection writes no error line and
// counts no error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "collector_harness.h"
#include "metrics/registry.h"
#include "util/file.h"

namespace exporter {
namespace {

using ::testing::IsEmpty;
using testing::Harness;
using testing::WithAccount;

// Which descriptors got samples.
class DescSink : public metrics::SampleSink {
 public:
  std::set<const metrics::Desc*> seen;

 private:
  void Take(const metrics::SampleParts& sample) override { seen.insert(&sample.desc); }
};


std::string Shipped(const char* name) {
  auto text = util::ReadFile(std::string(ZX_SOURCE_DIR) + "/" + name);
  EXPECT_TRUE(text) << name;
  return text ? *text : std::string();
}

TEST(ShippedDefinitionsTest, EveryDefinitionYieldsSamplesWithoutErrors) {
  router_sim::Options digest = WithAccount();
  digest.digest_auth = true;
  Harness h(digest);
  h.Define(Shipped("metrics.json"));
  h.DefineLua(Shipped("metrics-lua.json"));
  h.Load();
  metrics::Registry registry;
  ASSERT_TRUE(registry.Register(h.collector));

  DescSink sink;
  h.collector->Collect(sink);
  for (const PreparedMetric& m : h.metrics) {
    EXPECT_TRUE(sink.seen.contains(m.Desc.get())) << m.PromDesc.FqName << " from " << m.Service << "." << m.Action;
  }
  for (const PreparedLuaMetric& m : h.luaMetrics) {
    EXPECT_TRUE(sink.seen.contains(m.Desc.get())) << m.PromDesc.FqName << " from " << m.Params << " "
                                                  << m.ResultPath << "." << m.ResultKey;
  }
  EXPECT_THAT(h.TakeLines(), IsEmpty());
  EXPECT_EQ(h.Counters().errors, 0);
  EXPECT_EQ(h.Counters().lua_errors, 0);
  // The router checks each digest's uri and count: one challenge served the
  // whole pass over every service.
  EXPECT_EQ(h.sim.UnauthorizedAnswered(), 1u);
  // And the registry takes the samples as they are.
  auto gathered = registry.Gather();
  EXPECT_TRUE(gathered) << (gathered ? "" : gathered.error().message);
}

// The standard gateway services alone, as a plain UPnP gateway serves them
// (the simulated Zavrik router's gateway description holds them too).
TEST(ShippedDefinitionsTest, IgdFileAloneYieldsSamplesFromTheGatewayDescriptionAlone) {
  Harness h(WithAccount());
  h.UseDescriptions({"igddesc.xml", ""});
  h.Define(Shipped("metrics-igd.json"));
  h.Load();
  DescSink sink;
  h.collector->Collect(sink);
  for (const PreparedMetric& m : h.metrics) {
    EXPECT_TRUE(sink.seen.contains(m.Desc.get())) << m.PromDesc.FqName << " from " << m.Service << "." << m.Action;
  }
  EXPECT_THAT(h.TakeLines(), IsEmpty());
  EXPECT_EQ(h.Counters().errors, 0);
  for (const auto& r : h.sim.Requests()) EXPECT_NE(r.path, "/tr64desc.xml");
}

// The value of the one sample of name in a pass.
double SampleValue(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line.starts_with(name + "{")) return std::stod(line.substr(line.rfind(' ') + 1));
  }
  ADD_FAILURE() << "no sample " << name;
  return -1;
}

TEST(ShippedDefinitionsTest, WanByteCountersPassFourGibibytesWithoutWrapping) {
  router_sim::Options o = WithAccount();
  o.uptime_at_start = std::chrono::seconds(2000);  // both counters below 2^32 yet
  Harness h(o);
  h.Define(Shipped("metrics.json"));
  h.Load();
  constexpr double k2To32 = 4294967296.0;
  auto before = h.Scrape();
  h.sim.AdvanceClock(std::chrono::hours(8));
  h.now += 8 * 3600;
  auto after = h.Scrape();
  for (const char* name : {"gateway_wan_bytes_sent_total", "gateway_wan_bytes_received_total"}) {
    SCOPED_TRACE(name);
    EXPECT_LT(SampleValue(before, name), k2To32);
    EXPECT_GT(SampleValue(after, name), k2To32);
  }
  EXPECT_THAT(h.TakeLines(), IsEmpty());
}

// The shipped files export base units: the router's tenths of a decibel,
// kbit/s, bit/s and percentages come out as decibels, bytes per second and
// ratios.
TEST(ShippedDefinitionsTest, ValuesInBaseUnits) {
  constexpr char kDsl[] = "urn:dslforum-org:service:WANDSLInterfaceConfig:1";
  constexpr char kWan[] = "urn:dslforum-org:service:WANCommonInterfaceConfig:1";
  Harness h(WithAccount());
  h.Define(Shipped("metrics.json"));
  h.DefineLua(Shipped("metrics-lua.json"));
  h.Load();
  h.sim.OverrideOutput(kDsl, "GetInfo", "NewDownstreamNoiseMargin", "65");
  h.sim.OverrideOutput(kDsl, "GetInfo", "NewDownstreamAttenuation", "3");
  h.sim.OverrideOutput(kDsl, "GetInfo", "NewDownstreamCurrRate", "250000");
  h.sim.OverrideOutput(kWan, "GetCommonLinkProperties", "NewLayer1DownstreamMaxBitRate", "100000000");
  EXPECT_THAT(h.Scrape(), ::testing::IsSupersetOf({
                              "gateway_dsl_noise_margin_decibels{gateway=\"127.0.0.1\",direction=\"down\"} 6.5",
                              "gateway_dsl_attenuation_decibels{gateway=\"127.0.0.1\",direction=\"down\"} 0.3",
                              "gateway_dsl_sync_rate_bytes_per_second{gateway=\"127.0.0.1\",direction=\"down\"} "
                              "3.125e+07",
                              "gateway_wan_max_rate_bytes_per_second{gateway=\"127.0.0.1\",direction=\"down\"} "
                              "1.25e+07",
                              "gateway_energy_usage_ratio{gateway=\"127.0.0.1\",name=\"DSL\"} 0.6",
                          }));
  EXPECT_THAT(h.TakeLines(), IsEmpty());
}

}  // namespace
}  // namespace exporter
