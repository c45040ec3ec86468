// Layer3Forwarding, LANEthernetInterfaceConfig, LANHostConfigManagement,
// WLANConfiguration:1..3 and Hosts of the TR-064 description.
#include <string>

#include "router-sim/tr64_catalog.h"

namespace router_sim {
namespace {

std::string U(std::uint64_t v) { return std::to_string(v); }
// The ui4 counters wrap at 2^32 as a 32-bit counter does: a total of 5,000,000,000 comes out as
// 705,032,704.
std::uint32_t Wrap32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

// 2.4 GHz, 5 GHz and the guest network.
struct Radio {
  // Numbers such as the channel and the rate are kept as text because they go into the answer
  // unchanged.
  const char* ssid;
  const char* channel;
  const char* standard;
  const char* max_rate;
  const char* bssid;
  // Drives both NewEnable and NewStatus, so the two cannot contradict each other.
  bool enabled;
};
// The order is fixed by the service instance: entry 0 belongs to WLANConfiguration 1, entry 1 to 2
// and entry 2 to 3. GetChannelInfo relies on it too, as it gives the 5 GHz channel list to
// instance 2.
constexpr Radio kRadios[] = {
    {"ZavrikNet", "6", "n", "600", "3C:4A:92:12:AB:35", true},
    {"ZavrikNet", "44", "ac", "1733", "3C:4A:92:12:AB:36", true},
    {"Zavrik Guest", "6", "n", "216", "3C:4A:92:12:AB:37", true},
};
// Instances count from 1, so 1, 2 and 3 map to entries 0, 1 and 2. The modulo would send a fourth
// instance back to entry 0.
const Radio& RadioOf(const CallContext& c) { return kRadios[(c.instance - 1) % 3]; }

// One list serves all three radios. The functions capture nothing and find their radio through the
// instance in the CallContext at call time, so the actions and arguments are identical for each
// instance and only the values differ.
std::vector<ActionDef> WlanActions() {
  // Some values are derived so that they stay stable for a given snapshot. Signal strength is 40
  // plus the last MAC character's code modulo 50: a MAC ending in "5" (code 53) gives 43, one
  // ending in "A" (code 65) gives 55. Packet counts divide the LAN byte totals by a size that
  // grows with the instance, so 11,000,000 bytes sent are 10,000 packets on instance 1 and 5,000
  // on instance 2. The division comes before the wrap, so it works on the full total.
  return {
      {"GetInfo",
       {Out("NewEnable", "boolean", [](const CallContext& c) -> std::string { return RadioOf(c).enabled ? "1" : "0"; }),
        WithAllowed(Out("NewStatus", "string", [](const CallContext& c) -> std::string { return RadioOf(c).enabled ? "Up" : "Disabled"; }),
                    {"Up", "Error", "Disabled"}),
        Out("NewMaxBitRate", "string", [](const CallContext& c) -> std::string { return RadioOf(c).max_rate; }),
        Out("NewChannel", "ui1", [](const CallContext& c) -> std::string { return RadioOf(c).channel; }),
        Out("NewSSID", "string", [](const CallContext& c) -> std::string { return RadioOf(c).ssid; }),
        WithAllowed(Out("NewBeaconType", "string", "11i"), {"None", "Basic", "WPA", "11i", "WPAand11i"}),
        Out("NewMACAddressControlEnabled", "boolean", "0"),
        Out("NewStandard", "string", [](const CallContext& c) -> std::string { return RadioOf(c).standard; }),
        Out("NewBSSID", "string", [](const CallContext& c) -> std::string { return RadioOf(c).bssid; }),
        Out("NewBasicEncryptionModes", "string", "None"),
        Out("NewBasicAuthenticationMode", "string", "None"),
        Out("NewMaxCharsSSID", "ui1", "32"),
        Out("NewMinCharsSSID", "ui1", "1"),
        Out("NewAllowedCharsSSID", "string",
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~")}},
      {"GetTotalAssociations",
       {Out("NewTotalAssociations", "ui2",
            [](const CallContext& c) { return U(c.snap.Associations(c.instance).size()); })}},
      {"GetGenericAssociatedDeviceInfo",
       {In("NewAssociatedDeviceIndex", "ui2", "TotalAssociations"),
        Out("NewAssociatedDeviceMACAddress", "string", [](const CallContext& c) { return c.host->mac; }),
        Out("NewAssociatedDeviceIPAddress", "string", [](const CallContext& c) { return c.host->ip; }),
        Out("NewAssociatedDeviceAuthState", "boolean", "1"),
        Out("NewX_ZVK_Speed", "ui4", [](const CallContext& c) { return U(c.host->rate_bps > 100000 ? 866 : 144); }),
        Out("NewX_ZVK_SignalStrength", "ui1",
            [](const CallContext& c) { return U(40 + c.host->mac.back() % 50); })},
       Rows::kAssociations},
      {"GetStatistics",
       {Out("NewTotalPacketsSent", "ui4",
            [](const CallContext& c) { return U(Wrap32(c.snap.lan_bytes_sent / (1100 * c.instance))); }),
        Out("NewTotalPacketsReceived", "ui4",
            [](const CallContext& c) { return U(Wrap32(c.snap.lan_bytes_received / (900 * c.instance))); })}},
      {"GetChannelInfo",
       {Out("NewChannel", "ui1", [](const CallContext& c) -> std::string { return RadioOf(c).channel; }),
        Out("NewPossibleChannels", "string",
            [](const CallContext& c) -> std::string {
              // The channel in kRadios should be in the list returned for its instance: 44 is in
              // the first, 6 in the second.
              return c.instance == 2 ? "36,40,44,48,52,56,60,64,100,104,108,112,116,120,124,128"
                                     : "1,2,3,4,5,6,7,8,9,10,11,12,13";
            })}},
      {"SetEnable", {In("NewEnable", "boolean")}},
  };
}

// A wlan value of 0 marks a wired host; any other value counts as wireless.
std::string HostType(const Host& h) { return h.wlan == 0 ? "Ethernet" : "802.11"; }

// The outputs shared by both host lookups. Each function that reads c.host needs an action whose
// rows are kHosts, since that is what makes SelectRow fill it in. The position of NewMACAddress
// matters, because LanServices removes it by index.
std::vector<ArgDef> HostEntry() {
  // The lease counts down from 864000 and starts again: an uptime of 900000 leaves 864000 - 36000
  // = 828000. For an active host it therefore never reaches 0, which is what an inactive host
  // reports.
  return {
      Out("NewIPAddress", "string", [](const CallContext& c) { return c.host->ip; }),
      WithAllowed(Out("NewAddressSource", "string", "DHCP"), {"DHCP", "Static", "AutoIP"}),
      Out("NewLeaseTimeRemaining", "i4",
          [](const CallContext& c) { return std::to_string(c.host->active ? 864000 - c.snap.uptime % 864000 : 0); }),
      Out("NewMACAddress", "string", [](const CallContext& c) { return c.host->mac; }),
      WithAllowed(Out("NewInterfaceType", "string", [](const CallContext& c) { return HostType(*c.host); }),
                  {"Ethernet", "802.11", "HomePNA", "HomePlug", "Other"}),
      Out("NewActive", "boolean", [](const CallContext& c) -> std::string { return c.host->active ? "1" : "0"; }),
      Out("NewHostName", "string", [](const CallContext& c) { return c.host->name; }),
  };
}

}  // namespace

std::vector<ServiceDef> LanServices() {
  std::vector<ServiceDef> out;
  // The fixed text points at the WANPPPConnection service, so it names PPP and not IP as the
  // default connection.
  out.push_back(Tr64Service(
      "Layer3Forwarding", "Layer3Forwarding", "layer3forwarding", "layer3forwarding",
      {{"GetDefaultConnectionService",
        {Out("NewDefaultConnectionService", "string",
             "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1")}},
       {"GetForwardNumberOfEntries", {Out("NewForwardNumberOfEntries", "ui2", "0")}}}));
  // Packet counts are estimated from the same totals as the byte counts, with 1200 bytes per
  // packet sent and 800 per packet received: 12,000,000 bytes sent give 10,000 packets.
  // WlanActions uses other divisors on the same totals, so its packet counts do not add up to
  // these.
  out.push_back(Tr64Service(
      "LANEthernetInterfaceConfig", "LANEthernetInterfaceConfig", "lanethernetifcfg", "ethifconfig",
      {{"GetInfo",
        {Out("NewEnable", "boolean", "1"),
         WithAllowed(Out("NewStatus", "string", "Up"), {"Up", "NoLink", "Error", "Disabled"}),
         Out("NewMACAddress", "string", "3C:4A:92:12:AB:34"),
         WithAllowed(Out("NewMaxBitRate", "string", "Auto"), {"10", "100", "1000", "Auto"}),
         WithAllowed(Out("NewDuplexMode", "string", "Auto"), {"Half", "Full", "Auto"})}},
       {"GetStatistics",
        {Out("NewBytesSent", "ui4", [](const CallContext& c) { return U(Wrap32(c.snap.lan_bytes_sent)); }),
         Out("NewBytesReceived", "ui4", [](const CallContext& c) { return U(Wrap32(c.snap.lan_bytes_received)); }),
         Out("NewPacketsSent", "ui4", [](const CallContext& c) { return U(Wrap32(c.snap.lan_bytes_sent / 1200)); }),
         Out("NewPacketsReceived", "ui4", [](const CallContext& c) { return U(Wrap32(c.snap.lan_bytes_received / 800)); })}}}));
  out.push_back(Tr64Service(
      "LANHostConfigManagement", "LANHCfgMgm", "lanhostconfigmgm", "lanhostconfigmgm",
      {{"GetInfo",
        {Out("NewDHCPServerConfigurable", "boolean", "1"),
         Out("NewDHCPRelay", "boolean", "0"),
         Out("NewMinAddress", "string", "192.168.178.20"),
         Out("NewMaxAddress", "string", "192.168.178.200"),
         Out("NewReservedAddresses", "string", ""),
         Out("NewDHCPServerEnable", "boolean", "1"),
         Out("NewDNSServers", "string", "192.168.178.1"),
         Out("NewDomainName", "string", "zavrik.box"),
         Out("NewIPRouters", "string", "192.168.178.1"),
         Out("NewSubnetMask", "string", "255.255.255.0")}},
       {"GetIPInterfaceNumberOfEntries", {Out("NewIPInterfaceNumberOfEntries", "ui2", "1")}}}));
  // The number goes into the control name, which keeps the three endpoints apart, and is passed
  // again as the instance that RadioOf and Associations depend on.
  for (int n = 1; n <= 3; ++n) {
    out.push_back(Tr64Service("WLANConfiguration", "WLANConfiguration", "wlanconfig" + std::to_string(n),
                          "wlanconfig", WlanActions(), n));
    // All three share one SCPD path. This works because WlanActions returns the same actions and
    // arguments whatever the instance.
    out.back().scpd = "/wlanconfigSCPD.xml";
  }
  std::vector<ArgDef> generic = HostEntry();
  // The input goes in front of the seven outputs. Its ui2 type is what makes SelectRow treat the
  // value as an index into all hosts, active or not.
  generic.insert(generic.begin(), In("NewIndex", "ui2", "HostNumberOfEntries"));
  std::vector<ArgDef> specific = HostEntry();
  // This has to run before the insert below, which would move the MAC address to index 4. Adding
  // or reordering outputs ahead of it in HostEntry means changing the 3.
  specific.erase(specific.begin() + 3);  // the MAC address is the input here
  // The string type sends SelectRow down the MAC comparison, which ignores case and answers 714
  // when no host matches.
  specific.insert(specific.begin(), In("NewMACAddress", "string"));
  // The count covers the same list that the index runs over, so a client can walk from 0 to the
  // count minus one; the count itself gives 713.
  out.push_back(Tr64Service(
      "Hosts", "LanDeviceHosts", "hosts", "hosts",
      {{"GetHostNumberOfEntries",
        {Out("NewHostNumberOfEntries", "ui2", [](const CallContext& c) { return U(c.snap.hosts.size()); })}},
       {"GetGenericHostEntry", generic, Rows::kHosts},
       {"GetSpecificHostEntry", specific, Rows::kHosts}}));
  return out;
}

}  // namespace router_sim
