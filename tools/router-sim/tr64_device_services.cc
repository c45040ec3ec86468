// DeviceInfo, DeviceConfig, LANConfigSecurity, ManagementServer, Time and
// UserInterface of the TR-064 description.
#include <string>

#include "router-sim/tr64_catalog.h"

namespace router_sim {
namespace {

std::string Uptime(const CallContext& c) { return std::to_string(c.snap.uptime); }
// The offset is a literal, not derived from the clock, and has to agree with the NewLocalTimeZone
// text that the Time service reports.
std::string LocalTime(const CallContext& c) { return FormatDateTime(c.snap.now) + "+00:00"; }

// The device log: the newest line first, as the router shows it.
std::string DeviceLog(const CallContext& c) {
  // Both times are counted back from the snapshot's now, so the log stays consistent with the
  // uptimes reported elsewhere. With uptime 3600 and connection_uptime 3500, the connection line
  // is stamped 100 seconds after the start line. The newest-first order holds as long as
  // connection_uptime is not larger than uptime. The last line has no trailing newline.
  return FormatDateTime(c.snap.now - std::chrono::seconds(c.snap.connection_uptime)) +
         " Internet connection established successfully.\n" +
         FormatDateTime(c.snap.now - std::chrono::seconds(c.snap.uptime)) +
         " System started.";
}

}  // namespace

// Builds the table afresh on each call and returns it by value. An output carries either a fixed
// text or a function that HandleControl calls with the current snapshot, so the live values here
// are the uptime, the log and the local time.
std::vector<ServiceDef> DeviceServices() {
  std::vector<ServiceDef> out;
  // GetInfo and GetDeviceLog use the same DeviceLog function and so return the same text for one
  // snapshot. The model and version texts also appear in the device description, where they are
  // written out separately, so a change here needs the same change there.
  out.push_back(Tr64Service("DeviceInfo", "DeviceInfo", "deviceinfo", "deviceinfo",
      {{"GetInfo",
        {Out("NewManufacturerName", "string", "Zavrik"),
         Out("NewManufacturerOUI", "string", "3C4A92"),
         Out("NewModelName", "string", "Zavrik Box 5660"),
         Out("NewDescription", "string", "Zavrik Box 5660 Release 8.02"),
         Out("NewProductClass", "string", "Zavrik Box"),
         Out("NewSerialNumber", "string", "3C4A9212AB34"),
         Out("NewSoftwareVersion", "string", "164.08.02"),
         Out("NewHardwareVersion", "string", "Zavrik Box 5660"),
         Out("NewSpecVersion", "string", "1.0"),
         Out("NewProvisioningCode", "string", "000.044.004.000"),
         Out("NewUpTime", "ui4", Uptime),
         Out("NewDeviceLog", "string", DeviceLog)}},
       {"GetSecurityPort", {Out("NewSecurityPort", "ui2", "49443")}},
       {"SetProvisioningCode", {In("NewProvisioningCode", "string")}},
       {"GetDeviceLog", {Out("NewDeviceLog", "string", DeviceLog)}}}));
  // Actions with only inputs, or with no arguments at all, answer with an empty output list.
  // HandleControl still requires each listed input to be present, but its value goes nowhere:
  // GetPersistentData keeps returning its fixed text after a SetPersistentData call. The UUID is
  // fixed too, so repeated calls give the same one.
  out.push_back(Tr64Service("DeviceConfig", "DeviceConfig", "deviceconfig", "deviceconfig",
      {{"GetPersistentData", {Out("NewPersistentData", "string", "")}},
       {"SetPersistentData", {In("NewPersistentData", "string")}},
       {"ConfigurationStarted", {In("NewSessionID", "string")}},
       {"ConfigurationFinished", {WithAllowed(Out("NewStatus", "string", "ChangesApplied"),
                                              {"ChangesApplied", "RebootRequired"})}},
       {"X_GenerateUUID", {Out("NewUUID", "uuid", "1f3c5a9e-7b2d-4e61-9a8f-0c4b6d2e8a17")}},
       {"FactoryReset", {}},
       {"Reboot", {}}}));
  out.push_back(Tr64Service("LANConfigSecurity", "LANConfigSecurity", "lanconfigsecurity", "lanconfigsecurity",
                        {{"SetConfigPassword", {In("NewPassword", "string", "ConfigPassword")}}}));
  // NewUsername contains the serial number that DeviceInfo reports, and the connection request URL
  // contains the external address that the WAN services report; keep these in step.
  // SetPeriodicInform needs all three inputs or it gets 402, and it does not alter what GetInfo
  // returns.
  out.push_back(Tr64Service("ManagementServer", "ManagementServer", "mgmsrv", "mgmsrv",
      {{"GetInfo",
        {Out("NewURL", "string", "https://acs.example.net/cwmp"),
         Out("NewUsername", "string", "cpe-3C4A9212AB34"),
         Out("NewPeriodicInformEnable", "boolean", "1"),
         Out("NewPeriodicInformInterval", "ui4", "86400"),
         Out("NewPeriodicInformTime", "dateTime", "0001-01-01T00:00:00"),
         Out("NewParameterKey", "string", ""),
         Out("NewParameterHash", "string", "d41d8cd98f00b204e9800998ecf8427e"),
         Out("NewConnectionRequestURL", "string", "http://100.64.12.34:8089/tr069"),
         Out("NewConnectionRequestUsername", "string", "acs"),
         Out("NewUpgradesManaged", "boolean", "0")}},
       {"SetPeriodicInform",
        {In("NewPeriodicInformEnable", "boolean"), In("NewPeriodicInformInterval", "ui4"),
         In("NewPeriodicInformTime", "dateTime")}}}));
  // NewCurrentLocalTime is the one live value. Daylight saving is reported as unused, and its
  // start and end carry the same year-one date that fills other date fields in these tables.
  out.push_back(Tr64Service("Time", "Time", "time", "time",
      {{"GetInfo",
        {Out("NewNTPServer1", "string", "ntp.zavrik.example"),
         Out("NewNTPServer2", "string", ""),
         Out("NewCurrentLocalTime", "dateTime", LocalTime),
         Out("NewLocalTimeZone", "string", "+00:00"),
         Out("NewLocalTimeZoneName", "string", "UTC"),
         Out("NewDaylightSavingsUsed", "boolean", "0"),
         Out("NewDaylightSavingsStart", "dateTime", "0001-01-01T00:00:00"),
         Out("NewDaylightSavingsEnd", "dateTime", "0001-01-01T00:00:00")}}}));
  out.push_back(Tr64Service("UserInterface", "UserInterface", "userif", "userif",
      {{"GetInfo",
        {Out("NewUpgradeAvailable", "boolean", "0"),
         Out("NewPasswordRequired", "boolean", "1"),
         Out("NewPasswordUserSelectable", "boolean", "1"),
         Out("NewWarrantyDate", "dateTime", "0001-01-01T00:00:00"),
         Out("NewVersion", "string", ""),
         Out("NewBuildDate", "dateTime", "2026-10-14T09:30:00")}}}));
  return out;
}

}  // namespace router_sim
