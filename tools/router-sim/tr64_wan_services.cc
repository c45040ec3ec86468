// The WAN side: WANCommonInterfaceConfig, WANDSLInterfaceConfig,
// WANDSLLinkConfig, WANEthernetLinkConfig, WANIPConnection and
// WANPPPConnection of the TR-064 description, and the action lists that the
// IGD description's services of the same name share.
#include <string>

#include "router-sim/tr64_catalog.h"

namespace router_sim {
namespace {

// Prints the full 64-bit value, for the numbers that are small by nature and for the 64-bit
// totals.
std::string U(std::uint64_t v) { return std::to_string(v); }
// Keeps the low 32 bits, as a ui4 counter that has wrapped would show: 4,294,967,301 becomes "5".
std::string U32(std::uint64_t v) { return std::to_string(static_cast<std::uint32_t>(v)); }

// Used by GetStatusInfo and by the PPP service's GetInfo, so both report the same state with the
// same allowed values. A different fixed text has to be one of those listed.
ArgDef ConnectionStatus() {
  return WithAllowed(Out("NewConnectionStatus", "string", "Connected"),
                     {"Unconfigured", "Connecting", "Authenticating", "Connected",
                      "PendingDisconnect", "Disconnecting", "Disconnected"});
}

// Shared in the same way as ConnectionStatus. The list is published in the SCPD, while the value
// that is answered stays at ERROR_NONE unless an override replaces it.
ArgDef LastConnectionError() {
  return WithAllowed(Out("NewLastConnectionError", "string", "ERROR_NONE"),
                     {"ERROR_NONE", "ERROR_ISP_TIME_OUT", "ERROR_COMMAND_ABORTED",
                      "ERROR_NOT_ENABLED_FOR_INTERNET", "ERROR_BAD_PHONE_NUMBER",
                      "ERROR_USER_DISCONNECT", "ERROR_ISP_DISCONNECT", "ERROR_IDLE_DISCONNECT",
                      "ERROR_FORCED_DISCONNECT", "ERROR_SERVER_OUT_OF_RESOURCES",
                      "ERROR_RESTRICTED_LOGON_HOURS", "ERROR_ACCOUNT_DISABLED",
                      "ERROR_ACCOUNT_EXPIRED", "ERROR_PASSWORD_EXPIRED",
                      "ERROR_AUTHENTICATION_FAILURE", "ERROR_NO_DIALTONE", "ERROR_NO_CARRIER",
                      "ERROR_NO_ANSWER", "ERROR_LINE_BUSY", "ERROR_UNSUPPORTED_BITSPERSECOND",
                      "ERROR_TOO_MANY_LINE_ERRORS", "ERROR_IP_CONFIGURATION", "ERROR_UNKNOWN"});
}

// Reads the same field from which DeviceLog works out the time of its connection line, so the
// uptime and the log agree.
std::string ConnUptime(const CallContext& c) { return std::to_string(c.snap.connection_uptime); }

}  // namespace

// Called once for the TR-064 service and once for the IGD service, so each holds its own copy.
// Both therefore answer alike from one snapshot, and an edit here changes both descriptions.
// Overrides can still tell them apart, because their keys start with the service type.
std::vector<ActionDef> CommonInterfaceActions() {
  // The byte totals appear in GetAddonInfos in two forms. After 5,000,000,000 bytes sent,
  // NewTotalBytesSent shows the wrapped 705032704 and NewX_ZVK_TotalBytesSent64 shows 5000000000,
  // declared as a string because ui4 cannot hold it. Packet rates are derived from the byte rates,
  // 900 bytes per packet sent and 1300 per packet received, so a send rate of 90,000 gives 100 and
  // one below 900 gives 0. The packet totals, in contrast, come from counters of their own in the
  // snapshot.
  return {
      {"GetCommonLinkProperties",
       {WithAllowed(Out("NewWANAccessType", "string", "DSL"), {"DSL", "POTS", "Cable", "Ethernet"}),
        Out("NewLayer1UpstreamMaxBitRate", "ui4", "46720000"),
        Out("NewLayer1DownstreamMaxBitRate", "ui4", "292282000"),
        WithAllowed(Out("NewPhysicalLinkStatus", "string", "Up"),
                    {"Up", "Down", "Initializing", "Unavailable"})}},
      {"GetTotalBytesSent", {Out("NewTotalBytesSent", "ui4", [](const CallContext& c) { return U32(c.snap.wan_bytes_sent); })}},
      {"GetTotalBytesReceived",
       {Out("NewTotalBytesReceived", "ui4", [](const CallContext& c) { return U32(c.snap.wan_bytes_received); })}},
      {"GetTotalPacketsSent",
       {Out("NewTotalPacketsSent", "ui4", [](const CallContext& c) { return U32(c.snap.wan_packets_sent); })}},
      {"GetTotalPacketsReceived",
       {Out("NewTotalPacketsReceived", "ui4", [](const CallContext& c) { return U32(c.snap.wan_packets_received); })}},
      // The router's own addition: current rates and 64-bit totals, which
      // it reports as numeric texts.
      {"GetAddonInfos",
       {Out("NewByteSendRate", "ui4", [](const CallContext& c) { return U(c.snap.wan_send_rate); }),
        Out("NewByteReceiveRate", "ui4", [](const CallContext& c) { return U(c.snap.wan_receive_rate); }),
        Out("NewPacketSendRate", "ui4", [](const CallContext& c) { return U(c.snap.wan_send_rate / 900); }),
        Out("NewPacketReceiveRate", "ui4", [](const CallContext& c) { return U(c.snap.wan_receive_rate / 1300); }),
        Out("NewTotalBytesSent", "ui4", [](const CallContext& c) { return U32(c.snap.wan_bytes_sent); }),
        Out("NewTotalBytesReceived", "ui4", [](const CallContext& c) { return U32(c.snap.wan_bytes_received); }),
        Out("NewAutoDisconnectTime", "ui4", "0"),
        Out("NewIdleDisconnectTime", "ui4", "0"),
        Out("NewDNSServer1", "string", "100.64.0.53"),
        Out("NewDNSServer2", "string", "100.64.1.53"),
        Out("NewVoipDNSServer1", "string", "100.64.0.53"),
        Out("NewVoipDNSServer2", "string", "100.64.1.53"),
        Out("NewUpnpControlEnabled", "boolean", "1"),
        Out("NewRoutedBridgedModeBoth", "ui1", "1"),
        Out("NewX_ZVK_TotalBytesSent64", "string", [](const CallContext& c) { return U(c.snap.wan_bytes_sent); }),
        Out("NewX_ZVK_TotalBytesReceived64", "string", [](const CallContext& c) { return U(c.snap.wan_bytes_received); })}},
  };
}

// Serves the TR-064 IP service, the IGD IP service and, after changes, the PPP service.
// GetConnectionTypeInfo has to stay the first action, with the connection type and the possible
// types as its first two arguments, because WanServices replaces them by position.
std::vector<ActionDef> IpConnectionActions() {
  // The port mapping functions read c.mapping without a check; the kPortMappings marker on the
  // action is what makes SelectRow set it first. The reported number of entries and the index
  // bound come from the same vector, so with two mappings 0 and 1 answer and 2 gives 713. Remote
  // host, enabled flag and lease duration are the same for each mapping because they are fixed
  // texts.
  return {
      {"GetConnectionTypeInfo",
       {WithAllowed(Out("NewConnectionType", "string", "IP_Routed"), {"Unconfigured", "IP_Routed", "IP_Bridged"}),
        Out("NewPossibleConnectionTypes", "string", "IP_Routed, IP_Bridged")}},
      {"GetStatusInfo", {ConnectionStatus(), LastConnectionError(), Out("NewUptime", "ui4", ConnUptime)}},
      {"GetNATRSIPStatus", {Out("NewRSIPAvailable", "boolean", "0"), Out("NewNATEnabled", "boolean", "1")}},
      {"GetExternalIPAddress", {Out("NewExternalIPAddress", "string", "100.64.12.34")}},
      {"GetPortMappingNumberOfEntries",
       {Out("NewPortMappingNumberOfEntries", "ui2", [](const CallContext& c) { return U(c.snap.port_mappings.size()); })}},
      {"GetGenericPortMappingEntry",
       {In("NewPortMappingIndex", "ui2", "PortMappingNumberOfEntries"),
        Out("NewRemoteHost", "string", ""),
        Out("NewExternalPort", "ui2", [](const CallContext& c) { return U(c.mapping->external_port); }),
        WithAllowed(Out("NewProtocol", "string", [](const CallContext& c) { return c.mapping->protocol; }),
                    {"TCP", "UDP"}),
        Out("NewInternalPort", "ui2", [](const CallContext& c) { return U(c.mapping->internal_port); }),
        Out("NewInternalClient", "string", [](const CallContext& c) { return c.mapping->internal_client; }),
        Out("NewEnabled", "boolean", "1"),
        Out("NewPortMappingDescription", "string", [](const CallContext& c) { return c.mapping->description; }),
        Out("NewLeaseDuration", "ui4", "0")},
       Rows::kPortMappings},
  };
}

std::vector<ServiceDef> WanServices() {
  std::vector<ServiceDef> out;
  // The maximum bit rates in this service are the maximum rates of the DSL service below times
  // 1000, for example 46720 and 46720000. They are separate literals, and the PPP GetInfo repeats
  // the larger form, so all three places have to change together.
  out.push_back(Tr64Service("WANCommonInterfaceConfig", "WANCommonIFC", "wancommonifconfig1", "wancommonifconfig",
                        CommonInterfaceActions()));
  // The link values in GetInfo are fixed, while the statistics follow the snapshot. Block counts
  // are the WAN byte totals divided by 53 and then wrapped, so 5,300,000 bytes received give
  // 100,000 blocks. Link retrains grow by one per 86400 of uptime: 200,000 gives 2. The ATUC error
  // counts are fractions of the plain ones, a third for FEC and a half for CRC, rounded down, so
  // 10 FEC errors give 3 and 5 CRC errors give 2. The remaining error counters stay at 0.
  out.push_back(Tr64Service(
      "WANDSLInterfaceConfig", "WANDSLIfConfig", "wandslifconfig1", "wandslifconfig",
      {{"GetInfo",
        {Out("NewEnable", "boolean", "1"),
         WithAllowed(Out("NewStatus", "string", "Up"), {"Up", "Initializing", "EstablishingLink", "NoSignal", "Error", "Disabled"}),
         WithAllowed(Out("NewDataPath", "string", "Interleaved"), {"Interleaved", "Fast"}),
         Out("NewUpstreamCurrRate", "ui4", "40000"),
         Out("NewDownstreamCurrRate", "ui4", "250000"),
         Out("NewUpstreamMaxRate", "ui4", "46720"),
         Out("NewDownstreamMaxRate", "ui4", "292282"),
         Out("NewUpstreamNoiseMargin", "ui4", "90"),
         Out("NewDownstreamNoiseMargin", "ui4", "110"),
         Out("NewUpstreamAttenuation", "ui4", "80"),
         Out("NewDownstreamAttenuation", "ui4", "140"),
         Out("NewATURVendor", "string", "42524F4D"),
         Out("NewATURCountry", "string", "0400"),
         Out("NewUpstreamPower", "ui2", "498"),
         Out("NewDownstreamPower", "ui2", "513")}},
       {"GetStatisticsTotal",
        {Out("NewReceiveBlocks", "ui4", [](const CallContext& c) { return U32(c.snap.wan_bytes_received / 53); }),
         Out("NewTransmitBlocks", "ui4", [](const CallContext& c) { return U32(c.snap.wan_bytes_sent / 53); }),
         Out("NewCellDelin", "ui4", "0"),
         Out("NewLinkRetrain", "ui4", [](const CallContext& c) { return U(c.snap.uptime / 86400); }),
         Out("NewInitErrors", "ui4", "0"),
         Out("NewInitTimeouts", "ui4", "0"),
         Out("NewLossOfFraming", "ui4", "0"),
         Out("NewErroredSecs", "ui4", [](const CallContext& c) { return U(c.snap.dsl_errored_seconds); }),
         Out("NewSeverelyErroredSecs", "ui4", "0"),
         Out("NewFECErrors", "ui4", [](const CallContext& c) { return U(c.snap.dsl_fec_errors); }),
         Out("NewATUCFECErrors", "ui4", [](const CallContext& c) { return U(c.snap.dsl_fec_errors / 3); }),
         Out("NewHECErrors", "ui4", "0"),
         Out("NewATUCHECErrors", "ui4", "0"),
         Out("NewCRCErrors", "ui4", [](const CallContext& c) { return U(c.snap.dsl_crc_errors); }),
         Out("NewATUCCRCErrors", "ui4", [](const CallContext& c) { return U(c.snap.dsl_crc_errors / 2); })}}}));
  // Its block counts divide by 48 where the interface service divides by 53, so the two differ for
  // the same traffic: 4,800,000 bytes sent are 100,000 blocks here and 90,566 there.
  out.push_back(Tr64Service(
      "WANDSLLinkConfig", "WANDSLLinkConfig", "wandsllinkconfig1", "wandsllinkconfig",
      {{"GetInfo",
        {Out("NewEnable", "boolean", "1"),
         WithAllowed(Out("NewLinkType", "string", "PPPoE"), {"EoA", "IPoA", "PPPoA", "PPPoE", "CIP", "Unconfigured"}),
         WithAllowed(Out("NewLinkStatus", "string", "Up"), {"Up", "Down", "Initializing", "Unavailable"}),
         Out("NewDestinationAddress", "string", "NONE"),
         Out("NewATMEncapsulation", "string", "LLC"),
         Out("NewAutoConfig", "boolean", "0"),
         Out("NewATMQoS", "string", "UBR"),
         Out("NewATMPeakCellRate", "ui4", "0"),
         Out("NewATMSustainableCellRate", "ui4", "0")}},
       {"GetStatistics",
        {Out("NewATMTransmittedBlocks", "ui4", [](const CallContext& c) { return U32(c.snap.wan_bytes_sent / 48); }),
         Out("NewATMReceivedBlocks", "ui4", [](const CallContext& c) { return U32(c.snap.wan_bytes_received / 48); }),
         Out("NewAAL5CRCErrors", "ui4", "0"),
         Out("NewATMCRCErrors", "ui4", "0")}}}));
  // Reported as unavailable, in keeping with the DSL access type that the common interface service
  // gives.
  out.push_back(Tr64Service(
      "WANEthernetLinkConfig", "WANEthernetLinkConfig", "wanethlinkconfig1", "wanethlinkconfig",
      {{"GetEthernetLinkStatus",
        {WithAllowed(Out("NewEthernetLinkStatus", "string", "Unavailable"), {"Up", "Down", "Unavailable"})}}}));
  // Takes the shared list unchanged, so this service reports a connected state and an external
  // address just as the PPP service does.
  out.push_back(Tr64Service("WANIPConnection", "WANIPConnection", "wanipconnection1", "wanipconn",
                        IpConnectionActions()));
  // A fresh copy, so the changes below do not reach the IP service added above or the IGD service.
  std::vector<ActionDef> ppp = IpConnectionActions();
  // The whole argument is replaced, because the allowed values belong to it: PPP offers a
  // different set of types, without IP_Bridged. The answered type stays IP_Routed. The name has to
  // stay the same too, as clients and override keys use it.
  ppp.front().args[0] = WithAllowed(Out("NewConnectionType", "string", "IP_Routed"),
                                    {"Unconfigured", "IP_Routed", "DHCP_Spoofed", "PPPoE_Bridged",
                                     "PPTP_Relay", "L2TP_Relay", "PPPoE_Relay"});
  // Narrows the possible types to the single one that this service also reports as current; the
  // longer list above only describes what the variable may hold.
  ppp.front().args[1] = Out("NewPossibleConnectionTypes", "string", "IP_Routed");
  // Appended at the end, which leaves the positions used above untouched; calls find their action
  // by name, so the place affects only the order in the SCPD. Status, last error and uptime come
  // from the same helpers as in GetStatusInfo. The external address, NAT flag, RSIP flag and
  // connection types repeat literals from the shared actions, so a change to one of those has to
  // be made here as well.
  ppp.push_back(
      {"GetInfo",
       {Out("NewEnable", "boolean", "1"), ConnectionStatus(),
        Out("NewPossibleConnectionTypes", "string", "IP_Routed"),
        Out("NewConnectionType", "string", "IP_Routed"),
        Out("NewName", "string", "internet"),
        Out("NewUptime", "ui4", ConnUptime),
        Out("NewUpstreamMaxBitRate", "ui4", "46720000"),
        Out("NewDownstreamMaxBitRate", "ui4", "292282000"),
        LastConnectionError(),
        Out("NewIdleDisconnectTime", "ui4", "0"),
        Out("NewRSIPAvailable", "boolean", "0"),
        Out("NewUserName", "string", "zvk12345678@isp.example"),
        Out("NewNATEnabled", "boolean", "1"),
        Out("NewExternalIPAddress", "string", "100.64.12.34"),
        Out("NewRemoteIPAddress", "string", "100.64.0.1"),
        Out("NewDNSServers", "string", "100.64.0.53, 100.64.1.53"),
        Out("NewMACAddress", "string", "3C:4A:92:12:AB:38"),
        WithAllowed(Out("NewConnectionTrigger", "string", "AlwaysOn"), {"OnDemand", "AlwaysOn", "Manual"}),
        Out("NewLastAuthErrorInfo", "string", ""),
        Out("NewMaxCharsUsername", "ui2", "128"),
        Out("NewMinCharsUsername", "ui2", "0"),
        Out("NewAllowedCharsUsername", "string", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&'*+-./=?@^_`{|}~"),
        Out("NewMaxCharsPassword", "ui2", "128"),
        Out("NewMinCharsPassword", "ui2", "0"),
        Out("NewAllowedCharsPassword", "string", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&'*+-./=?@^_`{|}~"),
        Out("NewTransportType", "string", "PPPoE"),
        Out("NewRouteProtocolRx", "string", "Off"),
        Out("NewPPPoEServiceName", "string", ""),
        Out("NewPPPoEACName", "string", "bras-01"),
        Out("NewPPPLCPEcho", "ui4", "30"),
        Out("NewPPPLCPEchoRetry", "ui4", "3")}});
  // The last use of ppp, so its actions are moved into the service and not copied; do not read ppp
  // after this line.
  out.push_back(Tr64Service("WANPPPConnection", "WANPPPConnection", "wanpppconn1", "wanpppconn", std::move(ppp)));
  return out;
}

// Services of the IGD description. Their types start with urn:schemas-upnp-org or
// urn:schemas-any-com, which is why Scpd gives them the UPnP namespace and not the TR-064 one.
std::vector<ServiceDef> IgdServices() {
  // Fills in the URN and path patterns that these services share. For WANIPConnection with the id
  // and control name WANIPConn1 and the document name igdconnSCPD, it gives the type
  // urn:schemas-upnp-org:service:WANIPConnection:1, the control path /igdupnp/control/WANIPConn1
  // and the SCPD path /igdconnSCPD.xml.
  auto igd = [](std::string name, std::string id, std::string control, std::string scpd,
                std::vector<ActionDef> actions) -> ServiceDef {
    // The values are positional: type, id, control path, event path, SCPD path, actions. Control
    // and event deliberately get the same path, and the instance keeps its default.
    return {"urn:schemas-upnp-org:service:" + name + ":1",
            "urn:upnp-org:serviceId:" + id,
            "/igdupnp/control/" + control,
            "/igdupnp/control/" + control,
            "/" + scpd + ".xml",
            std::move(actions)};
  };
  std::vector<ServiceDef> out;
  // Written out in full because its type and id use other prefixes than the helper adds. It has no
  // actions, so a control call to it always ends in error 401, and its SCPD has an empty action
  // list.
  out.push_back({"urn:schemas-any-com:service:Any:1", "urn:any-com:serviceId:any1",
                 "/igdupnp/control/any", "/igdupnp/control/any", "/any.xml", {}});
  // The part after the comma is the service id that WANIPConnection receives further down, so the
  // default connection is the IP one here, unlike in the TR-064 table. Renaming that id means
  // changing this text too.
  out.push_back(igd("Layer3Forwarding", "L3Forwarding1", "layer3forwarding", "igdl3fwdSCPD",
                    {{"GetDefaultConnectionService",
                      {Out("NewDefaultConnectionService", "string",
                           "uuid:76802409-bccb-40e7-8e6a-989BCB2B93B0:WANConnectionDevice:1,urn:upnp-org:serviceId:WANIPConn1")}}}));
  out.push_back(igd("WANCommonInterfaceConfig", "WANCommonIFC1", "WANCommonIFC1", "igdicfgSCPD",
                    CommonInterfaceActions()));
  // The same link facts as the TR-064 WANDSLLinkConfig, but with separate getters in place of one
  // GetInfo. Link type, status, auto configuration, destination and encapsulation are repeated
  // literals and should stay equal in both tables.
  out.push_back(igd("WANDSLLinkConfig", "WANDSLLinkC1", "WANDSLLinkC1", "igddslSCPD",
                    {{"GetDSLLinkInfo",
                      {Out("NewLinkType", "string", "PPPoE"),
                       WithAllowed(Out("NewLinkStatus", "string", "Up"), {"Up", "Down", "Initializing", "Unavailable"})}},
                     {"GetAutoConfig", {Out("NewAutoConfig", "boolean", "0")}},
                     {"GetModulationType", {Out("NewModulationType", "string", "VDSL")}},
                     {"GetDestinationAddress", {Out("NewDestinationAddress", "string", "NONE")}},
                     {"GetATMEncapsulation", {Out("NewATMEncapsulation", "string", "LLC")}}}));
  // The unmodified list, so its port mappings and uptime match what the TR-064 IP service reports
  // for the same snapshot.
  out.push_back(igd("WANIPConnection", "WANIPConn1", "WANIPConn1", "igdconnSCPD", IpConnectionActions()));
  // These two output names have no "New" prefix, unlike the others in the tables, and an override
  // key has to spell them exactly as here.
  out.push_back(igd("WANIPv6FirewallControl", "WANIPv6Firewall1", "WANIPv6Firewall1", "igd2ipv6fwcSCPD",
                    {{"GetFirewallStatus",
                      {Out("FirewallEnabled", "boolean", "1"), Out("InboundPinholeAllowed", "boolean", "0")}}}));
  // The helper puts services under /igdupnp, but this one lives under /igd2upnp, so both paths are
  // replaced together. It relies on back() still being the firewall service; a service added in
  // between would be changed in its place. The type, id and SCPD path keep what the helper built.
  out.back().control = out.back().event = "/igd2upnp/control/WANIPv6Firewall1";
  return out;
}

}  // namespace router_sim
