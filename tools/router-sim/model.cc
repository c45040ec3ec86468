/*
 * Works out the router's counters and rates from its uptime instead of adding them up, so the same
 * uptime gives the same values however often it is asked. The clock behind the uptime is either
 * frozen at a moment or the real one plus an offset, and the members read it through NowLocked.
 * One mutex covers clock, boot time and hosts; Take hands out a copy that needs no lock.
 */
#include "router-sim/model.h"

#include <cmath>
#include <ctime>

namespace router_sim {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A counter whose rate swings between avg - amp and avg + amp with the given
// period: the integral of avg + amp * cos(2 pi t / period), never decreasing
// as long as amp <= avg.
std::uint64_t Swinging(double t, double avg, double amp, double period) {
  // The sine term is 0 at the start and after each full period: an average of 180000 over a period
  // of 3600 s comes to about 648,000,000, whatever the amplitude.
  double w = 2 * kPi / period;
  return static_cast<std::uint64_t>(avg * t + amp * std::sin(w * t) / w);
}

// The derivative of Swinging for the same arguments, so the two must be called with the same ones.
// With 180000, 120000 and 3600 it starts at 300000 and is down to 60000 at 1800 s.
std::uint64_t SwingingRate(double t, double avg, double amp, double period) {
  return static_cast<std::uint64_t>(avg + amp * std::cos(2 * kPi * t / period));
}

// The household of the demo: four devices that stay, four that come and go
// in 15-minute turns.
std::vector<Host> DefaultHosts(std::int64_t uptime) {
  std::vector<Host> hosts = {
      {"nas", "192.168.178.2", "00:11:32:A1:B2:C3", 0, true, 1200000},
      {"desktop", "192.168.178.20", "D8:BB:C1:12:34:56", 0, true, 450000},
      {"laptop", "192.168.178.21", "3C:22:FB:65:43:21", 2, true, 310000},
      {"tv", "192.168.178.30", "A8:23:FE:0F:1E:2D", 1, true, 2500000},
      {"phone-anna", "192.168.178.40", "F2:6A:11:22:33:44", 1, true, 42000},
      {"phone-ben", "192.168.178.41", "9E:10:55:66:77:88", 2, true, 18000},
      {"tablet", "192.168.178.42", "62:4D:99:AA:BB:CC", 1, true, 96000},
      {"guest-phone", "192.168.179.10", "06:7F:DE:AD:BE:EF", 3, true, 5000},
  };
  std::int64_t turn = uptime / 900;
  for (std::size_t i = 4; i < hosts.size(); ++i) {
    // Each is away one turn in three. In turn 0 index 6 is away (6 % 3 = 0), in turn 1 index 5; 4
    // and 7 go together. The devices that stay must keep the first four places.
    hosts[i].active = (turn + static_cast<std::int64_t>(i)) % 3 != 0;
    if (!hosts[i].active) hosts[i].rate_bps = 0;
  }
  return hosts;
}

}  // namespace

// The pointers lead into this snapshot's hosts and end with it.
std::vector<const Host*> Snapshot::Associations(int n) const {
  std::vector<const Host*> out;
  for (const Host& h : hosts) {
    if (h.active && h.wlan == n) out.push_back(&h);
  }
  return out;
}

Model::Model(std::chrono::seconds uptime_at_start) : boot_(Clock::now() - uptime_at_start) {}

Clock::time_point Model::NowLocked() const { return frozen_ ? *frozen_ : Clock::now() + offset_; }

Clock::time_point Model::Now() const {
  util::MutexLock lock(mu_);
  return NowLocked();
}

void Model::Freeze(Clock::time_point at) {
  util::MutexLock lock(mu_);
  frozen_ = at;
}

void Model::Advance(std::chrono::seconds by) {
  util::MutexLock lock(mu_);
  // Leaves the clock frozen, even if it was running before.
  frozen_ = NowLocked() + by;
}

void Model::Run() {
  util::MutexLock lock(mu_);
  // Goes on from the frozen moment without a jump: frozen an hour ahead, the clock keeps running
  // an hour ahead. A clock already running is left as it is.
  if (frozen_) offset_ = *frozen_ - Clock::now();
  frozen_.reset();
}

void Model::Reboot() {
  util::MutexLock lock(mu_);
  boot_ = NowLocked();
}

void Model::SetHosts(std::vector<Host> hosts) {
  util::MutexLock lock(mu_);
  // An empty list counts as set too; the default household does not come back.
  fixed_hosts_ = std::move(hosts);
}

Snapshot Model::Take() const {
  util::MutexLock lock(mu_);
  Snapshot s;
  s.now = NowLocked();
  // The clock may be frozen before the boot time; a negative uptime would reach the casts to
  // unsigned below.
  s.uptime = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(s.now - boot_).count());
  double t = static_cast<double>(s.uptime);
  s.wan_bytes_sent = Swinging(t, 180000, 120000, 3600);
  s.wan_bytes_received = Swinging(t, 1400000, 900000, 5400);
  s.wan_send_rate = SwingingRate(t, 180000, 120000, 3600);
  s.wan_receive_rate = SwingingRate(t, 1400000, 900000, 5400);
  s.wan_packets_sent = s.wan_bytes_sent / 900;
  s.wan_packets_received = s.wan_bytes_received / 1300;
  s.lan_bytes_sent = Swinging(t, 1600000, 1000000, 4000);
  s.lan_bytes_received = Swinging(t, 250000, 150000, 3000);
  // Starts again each day: an uptime of 90000 s gives 3600.
  s.connection_uptime = s.uptime % 86400;
  s.dsl_crc_errors = static_cast<std::uint64_t>(s.uptime / 7200);
  s.dsl_fec_errors = static_cast<std::uint64_t>(s.uptime / 40);
  s.dsl_errored_seconds = static_cast<std::uint64_t>(s.uptime / 10800);
  s.hosts = fixed_hosts_ ? *fixed_hosts_ : DefaultHosts(s.uptime);
  s.port_mappings = {
      {"TCP", 32400, "192.168.178.2", 32400, "media server"},
      {"UDP", 51820, "192.168.178.2", 51820, "vpn"},
  };
  return s;
}

std::string FormatDateTime(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  // Worker threads format times at once, and gmtime would share one buffer between them.
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

}  // namespace router_sim
