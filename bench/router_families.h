// A synthetic router collector for benchmarks: N constant samples spread
// evenly over 20 families with the label kinds of a real router (links,
// services, WLANs, hosts), values and label values prepared once, as an
// exporter with cached router results holds them. The same families and
// values as the Go reference exporter used for comparisons.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "metrics/collector.h"

namespace bench {

// Builds all samples up front, so that a benchmark's scrapes measure the sink and the renderer
// rather than the making of data. The RouterCollector constructor walks the family table, shares n
// samples out among the rows and derives each value and label from the row and sample index alone,
// so equal n gives equal output. Describe and Collect then only read the stored families. The kind
// string ties a row to its label names and label values, which must agree in number and order.
struct FamilySpec {
  const char* name;
  bool counter;
  const char* kind;
  const char* help;
};

// The position of a row matters: it enters the sample values and decides which families get one
// sample more, so inserting a row changes the output of those after it.
inline constexpr FamilySpec kRouterFamilies[] = {
    {"router_wan_bytes_received_total", true, "link", "Bytes received on the WAN link."},
    {"router_wan_bytes_sent_total", true, "link", "Bytes sent on the WAN link."},
    {"router_wan_packets_received_total", true, "link", "Packets received on the WAN link."},
    {"router_wan_packets_sent_total", true, "link", "Packets sent on the WAN link."},
    {"router_wan_connection_status", false, "service", "WAN connection status (1 = up)."},
    {"router_wan_uptime_seconds", false, "service", "Seconds since the WAN connection came up."},
    {"router_dsl_datarate_kbps", false, "link", "Current DSL data rate in kbit/s."},
    {"router_dsl_snr_margin_db", false, "link", "DSL noise margin in dB."},
    {"router_dsl_attenuation_db", false, "link", "DSL line attenuation in dB."},
    {"router_dsl_errors_total", true, "service", "DSL errors since the link came up."},
    {"router_lan_interface_up", false, "link", "LAN interface state (1 = up)."},
    {"router_lan_bytes_total", true, "link", "Bytes through the LAN interface."},
    {"router_wlan_associated_devices", false, "wlan", "Devices associated with the WLAN."},
    {"router_wlan_channel", false, "wlan", "Radio channel of the WLAN."},
    {"router_wlan_signal_strength_percent", false, "wlan", "Signal strength of the WLAN in percent."},
    {"router_host_active", false, "host", "Whether the host is active (1) or not (0)."},
    {"router_host_speed_mbps", false, "host", "Link speed of the host in Mbit/s."},
    {"router_host_bytes_received_total", true, "host", "Bytes received by the host."},
    {"router_host_bytes_sent_total", true, "host", "Bytes sent by the host."},
    {"router_host_last_seen_seconds", false, "host", "Unix time at which the host was last seen."},
};

class RouterCollector final : public metrics::Collector {
 public:
  explicit RouterCollector(int n) {
    const int families = static_cast<int>(std::size(kRouterFamilies));
    for (int i = 0; i < families; ++i) {
      const FamilySpec& f = kRouterFamilies[i];
      Family fam{metrics::Desc(f.name, f.help, LabelNames(f.kind)),
                 f.counter ? metrics::ValueType::Counter : metrics::ValueType::Gauge, {}};
      // The first n % families rows take one extra sample each, so the counts add up to n: 210
      // samples over 20 families give 11 to the first ten and 10 to the rest. With n below 20 the
      // last families stay empty but are still described.
      const int count = n / families + (i < n % families ? 1 : 0);
      for (int j = 0; j < count; ++j) {
        // Row 0, sample 2 is a counter of 1,000,015,838; row 4, sample 3 is a gauge of 403 / 4 =
        // 100.75. Gauge values repeat after 97 samples, while their labels still differ.
        const double v = f.counter ? 1e9 * (i + 1) + 7919.0 * j : static_cast<double>(i * 100 + j % 97) / 4;
        fam.samples.push_back({v, LabelValues(f.kind, j)});
      }
      families_.push_back(std::move(fam));
    }
    // Views only once nothing moves any more.
    for (Family& f : families_) {
      // The views own no characters but point into labels, so those strings must stay unchanged
      // for as long as Collect hands the views out.
      for (Prepared& s : f.samples) s.views.assign(s.labels.begin(), s.labels.end());
    }
  }

  void Describe(metrics::DescSink& sink) override {
    for (const Family& f : families_) sink.Describe(f.desc);
  }

  void Collect(metrics::SampleSink& sink) override {
    for (const Family& f : families_) {
      for (const Prepared& s : f.samples) {
        (void)sink.Collect(f.desc, f.type, s.value, s.views);
      }
    }
  }

 private:
  struct Prepared {
    double value;
    std::vector<std::string> labels;
    std::vector<std::string_view> views;  // of labels
  };
  struct Family {
    metrics::Desc desc;
    metrics::ValueType type;
    std::vector<Prepared> samples;
  };

  // Any kind not named here falls through to the host labels, and LabelValues does the same, so a
  // new kind needs a branch in both.
  static std::vector<std::string> LabelNames(std::string_view kind) {
    if (kind == "link") return {"interface", "medium"};
    if (kind == "service") return {"service", "action"};
    if (kind == "wlan") return {"ssid", "band", "mac"};
    return {"hostname", "ip", "mac"};
  }

  // The low 24 bits of j fill the last three bytes, so addresses are distinct below 16,777,216: j
  // = 258 gives 3c:a6:2f:00:01:02.
  static std::string Mac(int j) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "3c:a6:2f:%02x:%02x:%02x", (j >> 16) & 255, (j >> 8) & 255, j & 255);
    return buf;
  }

  // Each set contains at least one value that changes with j, which keeps the samples of a family
  // apart; for a WLAN that is the MAC address, as the network name repeats every four samples.
  static std::vector<std::string> LabelValues(std::string_view kind, int j) {
    const std::string n = std::to_string(j);
    if (kind == "link") return {"lan" + n, j % 2 ? "wlan" : "ethernet"};
    if (kind == "service") {
      return {"urn:dslforum-org:service:WANCommonInterfaceConfig:" + std::to_string(j + 1), "GetTotalBytesReceived"};
    }
    if (kind == "wlan") return {"home-net-" + std::to_string(j % 4), j % 2 ? "5GHz" : "2.4GHz", Mac(j)};
    char host[32];
    std::snprintf(host, sizeof host, "host-%04d.lan", j);
    return {host, "192.168." + std::to_string(j / 250) + "." + std::to_string(j % 250 + 1), Mac(j)};
  }

  std::vector<Family> families_;
};

}  // namespace bench
