// The simulated router's state: its clock, its hosts and the values that
// move with time. Both interfaces read one Snapshot per request, so every
// value in one answer belongs to the same moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "router-sim/router_sim.h"
#include "util/mutex.h"

namespace router_sim {

struct PortMapping {
  std::string protocol;  // "TCP" or "UDP"
  std::uint16_t external_port;
  std::string internal_client;
  std::uint16_t internal_port;
  std::string description;
};

// One moment of the router. Rates are bytes per second; counters are the
// integral of their rate since boot, so they never go back.
struct Snapshot {
  Clock::time_point now;
  std::int64_t uptime = 0;  // seconds since boot
  std::uint64_t wan_bytes_sent = 0;
  std::uint64_t wan_bytes_received = 0;
  std::uint64_t wan_packets_sent = 0;
  std::uint64_t wan_packets_received = 0;
  std::uint64_t wan_send_rate = 0;
  std::uint64_t wan_receive_rate = 0;
  std::uint64_t lan_bytes_sent = 0;
  std::uint64_t lan_bytes_received = 0;
  std::int64_t connection_uptime = 0;  // the DSL/PPP link reconnects daily
  std::uint64_t dsl_crc_errors = 0;
  std::uint64_t dsl_fec_errors = 0;
  std::uint64_t dsl_errored_seconds = 0;
  std::vector<Host> hosts;
  std::vector<PortMapping> port_mappings;

  // Active hosts associated to WLAN instance n (1..3), in host order.
  std::vector<const Host*> Associations(int n) const;
};

class Model {
 public:
  explicit Model(std::chrono::seconds uptime_at_start);

  Clock::time_point Now() const;
  void Freeze(Clock::time_point at);
  void Advance(std::chrono::seconds by);
  void Run();

  void SetHosts(std::vector<Host> hosts);
  void Reboot();  // uptime starts again at 0 now
  Snapshot Take() const;

 private:
  Clock::time_point NowLocked() const REQUIRES(mu_);

  mutable util::Mutex mu_;
  Clock::time_point boot_ GUARDED_BY(mu_);
  std::optional<Clock::time_point> frozen_ GUARDED_BY(mu_);
  Clock::duration offset_ GUARDED_BY(mu_){0};  // added to the real clock when it runs
  std::optional<std::vector<Host>> fixed_hosts_ GUARDED_BY(mu_);
};

// "2026-12-23T21:09:29" in UTC, the dateTime form of the descriptions.
std::string FormatDateTime(Clock::time_point t);

}  // namespace router_sim
