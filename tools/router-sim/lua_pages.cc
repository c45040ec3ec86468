/*
 * Turns one Snapshot into the JSON the web interface's data pages answer with. LuaPage picks a
 * builder by path and then by the "page" parameter; data.lua results go into an envelope with the
 * page name and session id, while the traffic monitor's array is sent bare. Moving values are sine
 * waves of the snapshot's uptime, so the same snapshot gives the same document and a figure shown
 * on two pages agrees. Nothing is kept between calls, so the builders need no lock.
 */
#include "router-sim/lua_pages.h"

#include <boost/json.hpp>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace router_sim {
namespace {

namespace json = boost::json;

constexpr double kPi = 3.14159265358979323846;

// A value that swings around avg with the given period, as a whole number.
std::int64_t Swing(const Snapshot& s, double avg, double amp, double period, double phase = 0) {
  // The phase is in seconds and shifts the moment that is looked at. With avg 42, amp 6 and period
  // 3600, uptime 0 gives 42, uptime 900 gives 48 and uptime 2700 gives 36. The period must not be
  // zero.
  return std::llround(avg + amp * std::sin(2 * kPi * (static_cast<double>(s.uptime) + phase) / period));
}

// The last n samples (one per 5 s), newest first, as the router's graphs.
json::array Series(const Snapshot& s, double avg, double amp, double period, int n = 12) {
  json::array a;
  // Sample i is the value as it was 5 * i seconds ago, so successive answers show one curve moving
  // along: at uptime 100, element 1 equals what element 0 was at uptime 95. A young router reaches
  // negative times here, which the sine takes like others.
  for (int i = 0; i < n; ++i) a.push_back(Swing(s, avg, amp, period, -5.0 * i));
  return a;
}

// Formats t in UTC, so the text does not depend on the time zone of the machine. gmtime_r fills
// the caller's own tm, which keeps concurrent requests from sharing a buffer. The result of fmt
// must fit in 64 bytes with its terminator.
std::string LocalDate(Clock::time_point t, const char* fmt) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

// The id follows from the position in the host list, so it stays with a device only while the
// order of the list stays: index 0 is landevice7001.
std::string Uid(std::size_t i) { return "landevice" + std::to_string(7001 + i); }

json::object Overview(const Snapshot& s) {
  json::array devices;
  std::size_t active = 0;
  for (const Host& h : s.hosts) {
    // Inactive hosts are left out before counting, so "count", the text beside it and the length
    // of "devices" agree.
    if (!h.active) continue;
    ++active;
    devices.push_back(json::object{{"classes", h.wlan ? "wlan" : "lan"},
                                   {"type", h.wlan ? "wlan" : "lan"},
                                   {"name", h.name},
                                   {"url", ""},
                                   {"realtimeprio", false}});
  }
  // Boost.JSON reads a braced list as an object when every element is a pair starting with a
  // string, and as an array otherwise. Spelling out json::array or json::object fixes the kind, so
  // take care when adding or removing elements of the unspelled lists.
  return {
      {"naslink", "nas"},
      {"zos",
       {{"Productname", "Zavrik Box 5660"},
        {"NoPwd", false},
        {"ShowDefaults", false},
        {"expert_mode", "1"},
        {"nspver", "8.02"},
        {"isLabor", false},
        {"FirmwareSigned", true},
        {"fb_name", ""},
        {"isUpdateAvail", false},
        {"energy", std::to_string(Swing(s, 42, 6, 3600))},
        {"boxDate", LocalDate(s.now, "%H:%M:%S %d.%m.%Y")}}},
      {"internet",
       {{"txt", json::array{"Connected since " + LocalDate(s.now - std::chrono::seconds(s.connection_uptime), "%d.%m.%Y, %H:%M"),
                            "Provider: Example ISP"}},
        {"led", "led_green"},
        {"title", "Internet"},
        {"link", "netMoni"},
        {"up", "46,7 Mbit/s"},
        {"down", "292,3 Mbit/s"}}},
      {"dsl",
       {{"txt", "connected, 292,3 Mbit/s / 46,7 Mbit/s"},
        {"led", "led_green"},
        {"title", "DSL"},
        {"link", "dslOv"},
        {"up", "46720"},
        {"down", "292282"}}},
      {"net",
       {{"txt", std::to_string(active) + " devices connected"},
        {"count", active},
        {"more_link", json::object{{"link", "netDev"}, {"txt", "more ..."}}},
        {"devices", std::move(devices)}}},
      {"wlan",
       json::array{json::object{{"active", true}, {"txt", "on, ZavrikNet"}, {"led", "led_green"}, {"title", "WLAN 2.4 GHz"}},
                   json::object{{"active", true}, {"txt", "on, ZavrikNet"}, {"led", "led_green"}, {"title", "WLAN 5 GHz"}},
                   json::object{{"active", false}, {"txt", "off"}, {"led", "led_gray"}, {"title", "Guest access"}}}},
      {"ipv6", nullptr},
      {"fonnum", nullptr},
      {"tamcalls", {{"calls", 0}, {"tam_configured", false}, {"count", 0}}},
      {"foncalls", {{"activecalls", "0"}, {"calls", json::array{}}, {"count_all", 12}, {"count_today", 2}}},
  };
}

json::object NetDev(const Snapshot& s) {
  json::array active, passive;
  // The index runs over active and passive hosts together, so a device keeps its UID when it moves
  // from one list to the other.
  for (std::size_t i = 0; i < s.hosts.size(); ++i) {
    const Host& h = s.hosts[i];
    // Per-device totals as the router counts them: received as a numeric
    // text, sent as a number.
    std::uint64_t rx = h.rate_bps * static_cast<std::uint64_t>(s.uptime) / 8;
    // The total applies the present rate to the whole uptime, with bits turned into bytes: 42000
    // bit/s over 3600 s gives rx 18900000 and tx 2700000. It therefore falls to 0 when a host's
    // rate does.
    json::object d{
        {"UID", Uid(i)},
        {"name", h.name},
        {"ipv4", {{"ip", h.ip}, {"lastused", Clock::to_time_t(s.now) - (h.active ? 0 : 3600)}, {"dhcp", true}, {"_node", "ipv4"}}},
        {"ipv6", {{"ip", ""}, {"lastused", 0}}},
        {"mac", h.mac},
        {"type", h.wlan ? "wlan" : "ethernet"},
        {"port", h.wlan ? "WLAN" : "LAN 1"},
        {"speed", h.active ? (h.wlan ? "866" : "1000") : "0"},
        {"state", {{"class", h.active ? "globe_online" : ""}}},
        {"properties", json::array{json::object{{"txt", h.wlan == 2 ? "5 GHz" : "2.4 GHz"}, {"icon", h.wlan ? "wlan" : "lan"}}}},
        {"traffic", {{"rxBytes", std::to_string(rx)}, {"txBytes", rx / 7}, {"rate", h.rate_bps}}},
        {"parental", {{"url", ""}, {"on", nullptr}}},
        {"own_client_device", false},
        {"conn", h.wlan ? "wlan" : "lan"}};
    (h.active ? active : passive).push_back(std::move(d));
  }
  // The box itself takes number 7000, just below the first id Uid hands out, so it cannot collide
  // with a host.
  json::array fbox{json::object{{"UID", "landevice7000"}, {"name", "zavrik.box"}, {"ipv4", {{"ip", "192.168.178.1"}}}, {"mac", "3C:4A:92:12:AB:34"}}};
  return {{"active", std::move(active)}, {"passive", std::move(passive)}, {"fbox", std::move(fbox)}};
}

json::object Energy(const Snapshot& s) {
  // lines is a json::value rather than an array, so that a part can pass null, as USB does.
  auto part = [&](int id, const char* name, std::int64_t perc, json::array statuses, json::value lines) {
    return json::object{{"id", id}, {"name", name}, {"actPerc", perc}, {"statuses", std::move(statuses)}, {"lines", std::move(lines)}};
  };
  // Associations counts active hosts only, so this follows the devices that come and go: the
  // default hosts at uptime 0 give 2 + 2 + 1 = 5.
  std::size_t wlan = s.Associations(1).size() + s.Associations(2).size() + s.Associations(3).size();
  json::array drain{
      part(0, "Total", Swing(s, 42, 6, 3600), json::array{"WLAN on", "DSL connected"},
           json::array{json::object{{"act", Swing(s, 42, 6, 3600)}, {"val", "ecoStat"}}}),
      part(1, "Main processor", Swing(s, 18, 9, 600), json::array{"load " + std::to_string(Swing(s, 18, 9, 600)) + " %"}, json::array{}),
      part(2, "WLAN", Swing(s, 35, 5, 1800), json::array{"on", std::to_string(wlan) + " devices"}, json::array{}),
      part(3, "DSL", 60, json::array{"connected"}, json::array{}),
      part(4, "LAN", 20, json::array{"LAN 1 connected", "LAN 2-4 unused"}, json::array{}),
      part(5, "USB", 0, json::array{"no device"}, nullptr),
  };
  // The cast comes before the division to keep one decimal: Swing gives whole numbers from 97 to
  // 127, which become 9.7 to 12.7.
  return {{"drain", std::move(drain)}, {"cumulative", {{"kwh", "34.2"}, {"watt", static_cast<double>(Swing(s, 112, 15, 3600)) / 10}, {"co2", nullptr}}}};
}

json::object EcoStat(const Snapshot& s) {
  // The three memory series stand in the order of their labels, and their averages add up to 100:
  // 31 + 22 + 47.
  return {
      {"cputemp", {{"series", json::array{Series(s, 61, 4, 900)}}, {"labels", json::array{"now", "-5s", "-10s"}}}},
      {"cpuutil", {{"series", json::array{Series(s, 18, 9, 600)}}, {"labels", json::array{"now", "-5s", "-10s"}}}},
      {"ramusage",
       {{"series", json::array{Series(s, 31, 1, 7200), Series(s, 22, 3, 1200), Series(s, 47, 4, 1200)}},
        {"labels", json::array{"fixed", "dynamic", "free"}}}},
  };
}

json::object DslStat(const Snapshot& s) {
  // snr arrives as text and is sent twice, as that text and as a number 0.4 higher: "11" also
  // gives 11.4. Errored seconds come straight from the snapshot, so both directions report the
  // same count.
  auto dir = [&](std::int64_t act, std::int64_t max, const char* snr, const char* att, std::uint64_t crc, std::uint64_t fec) {
    return json::object{{"actDataRate", act}, {"maxDataRate", max}, {"snr", snr}, {"attenuation", att},
                        {"snrDb", std::atof(snr) + 0.4}, {"crc", crc}, {"fec", fec}, {"es", s.dsl_errored_seconds}, {"ses", 0}};
  };
  // Upstream errors are fractions of the downstream ones: after a day, 12 CRC errors become 6 and
  // 2160 FEC errors become 720. "retrain" counts whole days of uptime, so it steps up at the
  // moment connection_uptime wraps to 0.
  return {
      {"line", json::array{json::object{{"mode", "VDSL2"}, {"state", "ready"},
                                        {"time", LocalDate(s.now - std::chrono::seconds(s.connection_uptime), "%d.%m.%Y, %H:%M:%S")},
                                        {"train_state", {{"txt", "Showtime"}}}}}},
      {"ds", dir(292282, 302000, "11", "14", s.dsl_crc_errors, s.dsl_fec_errors)},
      {"us", dir(46720, 48000, "9", "8", s.dsl_crc_errors / 2, s.dsl_fec_errors / 3)},
      {"retrain", s.uptime / 86400},
      {"vectoring", nullptr},
  };
}

json::array Monitor(const Snapshot& s) {
  // Each series swings around the snapshot's current rate, so the history is redrawn around a new
  // centre on each request. The maxima are the line rates in bytes: 292282000 / 8 = 36535250 and
  // 46720000 / 8 = 5840000. With the model's lowest receive rate of 500000, a swing of 200000
  // stays above zero.
  return {json::object{{"mode", ""},
                       {"upstream", 46720000},
                       {"downstream", 292282000},
                       {"ds_bps_curr", Series(s, static_cast<double>(s.wan_receive_rate), 200000, 300)},
                       {"us_bps_curr", Series(s, static_cast<double>(s.wan_send_rate), 30000, 300)},
                       {"ds_bps_max", 36535250},
                       {"us_bps_max", 5840000}}};
}

}  // namespace

std::optional<Answer> LuaPage(std::string_view path, std::string_view params, std::string_view sid,
                              const Snapshot& snap) {
  // The monitor has a path of its own and ignores the parameters, so it is settled before "page"
  // is read.
  if (path == kMonitorPath) return JsonAnswer(json::serialize(Monitor(snap)));
  if (path != kDataPath) return std::nullopt;
  std::string page = FormValue(params, "page");
  json::object data;
  if (page == "overview") data = Overview(snap);
  else if (page == "netDev") data = NetDev(snap);
  else if (page == "energy") data = Energy(snap);
  else if (page == "ecoStat") data = EcoStat(snap);
  else if (page == "dslStat") data = DslStat(snap);
  else return std::nullopt;
  // Only a known page gets this far, so "pid" echoes one of the five names above. The sid is sent
  // back as it came in, which relies on the caller having checked it.
  json::object doc{{"pid", page}, {"hide", {{"shareUsb", true}, {"liveTv", true}}}, {"timeTillLogout", "1200"},
                   {"time", json::array{}}, {"data", std::move(data)}, {"sid", sid}};
  return JsonAnswer(json::serialize(doc));
}

}  // namespace router_sim
