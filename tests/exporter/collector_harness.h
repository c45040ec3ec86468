// A collector wired to an in-process router simulator, with a clock the test
// sets, its console captured and its samples rendered as text lines.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/definitions.h"
#include "exporter/router.h"
#include "exporter/zavrik_collector.h"
#include "mode_harness.h"
#include "metrics/collector.h"
#include "router-sim/router_sim.h"
#include "util/value.h"
#include "net/credentials.h"
#include "zavrik_upnp/client.h"

namespace exporter::testing {

// "name{a="x",b="y"} value" with the variable labels in order, then the
// constant labels.
inline std::string Render(const metrics::SampleParts& s) {
  std::string out = s.desc.fq_name() + "{";
  bool first = true;
  const auto add = [&](const std::string& name, std::string_view value) {
    if (!first) out += ",";
    first = false;
    out += name + "=\"" + std::string(value) + "\"";
  };
  for (std::size_t i = 0; i < s.desc.variable_labels().size(); ++i) {
    add(s.desc.variable_labels()[i], s.label_values[i]);
  }
  for (const metrics::LabelPair& p : s.desc.const_labels()) add(p.name, p.value);
  return out + "} " + util::FormatDouble(s.value);
}

class RenderingSink : public metrics::SampleSink {
 public:
  std::vector<std::string> lines;

 private:
  void Take(const metrics::SampleParts& sample) override {
    std::lock_guard lock(mu_);
    lines.push_back(Render(sample));
  }
  std::mutex mu_;
};

inline router_sim::Options NoAuth() {
  router_sim::Options o;
  o.digest_auth = false;
  return o;
}

// With a web-interface account; the control URLs still ask for nothing.
inline router_sim::Options WithAccount() {
  router_sim::Options o = NoAuth();
  o.username = "admin";
  o.password = "s3cret";
  return o;
}

// One Lua definition (a LuaMetricsFile entry); extra is spliced into the
// object.
inline std::string LuaDef(std::string_view params, std::string_view resultPath, std::string_view resultKey,
                          std::string_view name, std::string_view labels = "", std::string_view extra = "",
                          std::string_view path = "data.lua") {
  std::string d = "{\"path\":\"" + std::string(path) + "\",\"params\":\"" + std::string(params) +
                  "\",\"resultPath\":\"" + std::string(resultPath) + "\",\"resultKey\":\"" + std::string(resultKey) +
                  "\",\"promDesc\":{\"fqName\":\"" + std::string(name) + "\",\"help\":\"h\",\"varLabels\":[" +
                  std::string(labels) + "]},\"promType\":\"GaugeValue\"";
  if (!extra.empty()) d += "," + std::string(extra);
  return d + "}";
}
// A Lua definition file of defs and the label renames given.
inline std::string LuaFile(std::initializer_list<std::string> defs, std::string_view renames = "") {
  std::string out = "{\"labelRenames\":[" + std::string(renames) + "],\"metrics\":[";
  bool first = true;
  for (const std::string& d : defs) {
    out += (first ? "" : ",") + d;
    first = false;
  }
  return out + "]}";
}

class Harness {
 public:
  static constexpr std::int64_t kStart = 1'700'000'000;

  explicit Harness(const router_sim::Options& options = NoAuth()) : sim(options) {
    out_ = std::tmpfile();
    EXPECT_TRUE(sim.Start());
    sim.FreezeClock(router_sim::Clock::now());
    account = std::make_shared<net::Credentials>(net::Credentials{options.username, options.password});
    Build(true, {});
  }

  // The collector anew with these description names (before Load).
  void UseDescriptions(zavrik_upnp::DescriptionNames names) { Build(true, std::move(names)); }
  // The collector anew with n router requests at once on the cold path.
  void UseConcurrency(std::size_t n) {
    concurrency_ = n;
    Build(true, {});
  }
  // The collector anew without Lua, the descriptions it loaded kept.
  void DisableLua() {
    std::shared_ptr<const zavrik_upnp::Root> root = collector->GetRoot();
    Build(false, {});
    collector->SetRoot(std::move(root));
  }
  ~Harness() {
    sim.Stop();
    std::fclose(out_);
  }

  // The account changed in place, as the clients hold it.
  void Credentials(std::string user, std::string password) {
    account->Username = user;
    account->Password = password;
  }

  // TR-064 definitions (a JSON array), prepared.
  void Define(std::string_view json) {
    auto decoded = DecodeMetrics(json);
    ASSERT_TRUE(decoded) << decoded.error().message;
    metrics = Prepare(std::move(*decoded));
  }

  // Enables the Lua pass with these definitions (a LuaMetricsFile object).
  void DefineLua(std::string_view json) {
    auto decoded = DecodeLuaMetricsFile(json);
    ASSERT_TRUE(decoded) << decoded.error().message;
    auto renames = CompileRenames(decoded->LabelRenames);
    ASSERT_TRUE(renames) << renames.error().message;
    luaMetrics.clear();
    for (LuaMetric& m : decoded->Metrics) luaMetrics.push_back(Prepare(std::move(m)));
    *renames_ = std::move(*renames);
  }

  void Load() {
    collector->LoadServices();
    TakeLines();
  }

  std::vector<std::string> Scrape() {
    RenderingSink sink;
    collector->Collect(sink);
    return sink.lines;
  }
  // A pass whose deadline is budget from now, as a scrape timeout gives.
  std::vector<std::string> ScrapeWithin(std::chrono::milliseconds budget) {
    RenderingSink sink;
    collector->CollectWithin(sink, {std::chrono::steady_clock::now() + budget});
    return sink.lines;
  }

  // The console lines written since the last call.
  std::vector<std::string> TakeLines() { return NewLines(out_, read_); }

  // SOAP requests the router received for action (any service), and the
  // page requests of the web interface at path.
  int Calls(std::string_view action) const {
    int n = 0;
    for (const auto& r : sim.Requests()) {
      std::string_view soap = r.Header("SOAPAction");
      std::size_t hash = soap.find('#');
      if (hash != std::string_view::npos && soap.substr(hash + 1) == action) ++n;
    }
    return n;
  }
  int PageRequests(std::string_view path) const {
    int n = 0;
    for (const auto& r : sim.Requests()) n += r.path == path;
    return n;
  }

  struct Counts {
    double errors, lua_errors, upnp_cached, upnp_loaded, lua_cached, lua_loaded;
    bool operator==(const Counts&) const = default;
  };
  Counts Counters() const {
    const SelfMetrics& c = collector->counters();
    return {c.collectErrors->Value(),          c.luaCollectErrors->Value(),
            c.collectUpnpResultsCached->Value(), c.collectUpnpResultsLoaded->Value(),
            c.collectLuaResultsCached->Value(),  c.collectLuaResultsLoaded->Value()};
  }

  router_sim::RouterSim sim;
  std::atomic<std::int64_t> now{kStart};
  std::vector<PreparedMetric> metrics;
  std::vector<PreparedLuaMetric> luaMetrics;
  std::shared_ptr<ZavrikCollector> collector;
  std::shared_ptr<net::Credentials> account;  // the router's, as the collector's clients hold it
  // When set, the caches' clock instead of now.
  std::function<std::int64_t()> clock_override;

 private:
  // The Lua pass runs over luaMetrics, empty until DefineLua: the
  // definitions and renames are the harness's, so that a test may change
  // them.
  void Build(bool lua, zavrik_upnp::DescriptionNames names) {
    // Not owned: they are the harness's members.
    RouterSettings settings{sim.BaseURL(), "127.0.0.1", sim.LuaURL(), account, net::HttpClient(),
                            {std::shared_ptr<void>(), &metrics},
                            lua ? std::shared_ptr<const std::vector<PreparedLuaMetric>>(std::shared_ptr<void>(), &luaMetrics)
                                : nullptr,
                            renames_, std::move(names), concurrency_};
    CollectorDeps deps{Console(out_, out_), SelfMetrics(),
                       [this] { return clock_override ? clock_override() : now.load(); },
                       std::chrono::milliseconds(1)};
    collector = std::make_shared<ZavrikCollector>(settings, std::move(deps));
  }

  std::shared_ptr<std::vector<zavrik_lua::LabelRename>> renames_ =
      std::make_shared<std::vector<zavrik_lua::LabelRename>>();
  std::FILE* out_;
  std::size_t read_ = 0;
  std::size_t concurrency_ = 1;
};

inline void PrintTo(const Harness::Counts& c, std::ostream* os) {
  *os << "{errors " << c.errors << ", luaErrors " << c.lua_errors << ", upnpCached " << c.upnp_cached
      << ", upnpLoaded " << c.upnp_loaded << ", luaCached " << c.lua_cached << ", luaLoaded " << c.lua_loaded << "}";
}

}  // namespace exporter::testing
