// The TR-064 and UPnP IGD services of the simulated router as one table:
// each service lists its actions, each action its arguments, and each
// argument its state variable's data type and how its value is produced.
// The descriptions, the SCPDs and the SOAP answers are all rendered from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "router-sim/model.h"

namespace router_sim {

// What an output value is computed from.
struct CallContext {
  const Snapshot& snap;
  int instance = 1;              // WLANConfiguration:1..3; 1 elsewhere
  const Host* host = nullptr;    // Hosts and WLAN association rows
  const PortMapping* mapping = nullptr;
};

using Producer = std::string (*)(const CallContext&);

struct ArgDef {
  std::string_view name;  // "NewUpTime"
  bool in = false;
  std::string_view type;  // ui1 ui2 ui4 i4 boolean string dateTime uuid
  std::string_view var;   // related state variable
  Producer value = nullptr;   // output value, or
  std::string_view fixed;     // a constant one
  std::vector<std::string_view> allowed = {};  // allowedValueList of the variable
};

// Output argument; the state variable is the name without "New".
ArgDef Out(std::string_view name, std::string_view type, Producer value);
ArgDef Out(std::string_view name, std::string_view type, std::string_view fixed);
ArgDef In(std::string_view name, std::string_view type, std::string_view var = {});
ArgDef WithVar(ArgDef arg, std::string_view var);
ArgDef WithAllowed(ArgDef arg, std::vector<std::string_view> allowed);

// Indexed actions pick one row of a table by their input argument: an
// integer argument is an index (713 when out of range), a text argument a
// MAC address (714 when unknown).
enum class Rows { kNone, kHosts, kAssociations, kPortMappings };

struct ActionDef {
  std::string_view name;
  std::vector<ArgDef> args;
  Rows rows = Rows::kNone;
};

struct ServiceDef {
  std::string type;     // "urn:dslforum-org:service:Hosts:1"
  std::string id;       // "urn:LanDeviceHosts-com:serviceId:Hosts1"
  std::string control;  // "/upnp/control/hosts"
  std::string event;
  std::string scpd;     // "/hostsSCPD.xml"
  std::vector<ActionDef> actions;
  int instance = 1;
};

struct StateVarDef {
  std::string_view name;
  std::string_view type;
  std::vector<std::string_view> allowed;
};

// A TR-064 service "urn:dslforum-org:service:NAME:INSTANCE" with the
// router's URL scheme: "/upnp/control/CONTROL" and "/SCPDSCPD.xml".
ServiceDef Tr64Service(std::string name, std::string id, std::string control, std::string scpd,
                       std::vector<ActionDef> actions, int instance = 1);

// The service's state table: every variable its arguments name, once, in
// order of first use.
std::vector<StateVarDef> StateTable(const ServiceDef& service);

struct DeviceDef {
  std::string type;  // "urn:dslforum-org:device:InternetGatewayDevice:1"
  std::string friendly_name;
  std::string udn;
  std::vector<const ServiceDef*> services;
  std::vector<DeviceDef> devices;
};

// The two descriptions: the root devices of "igddesc.xml" and
// "tr64desc.xml". Built once; the services live as long as the process.
const DeviceDef& IgdDevice();
const DeviceDef& Tr64Device();

// Every service of both descriptions, IGD first.
const std::vector<const ServiceDef*>& AllServices();

// Table parts, one file each.
std::vector<ServiceDef> IgdServices();
std::vector<ServiceDef> DeviceServices();  // DeviceInfo ... UserInterface
std::vector<ServiceDef> LanServices();     // Layer3Forwarding ... Hosts
std::vector<ServiceDef> WanServices();     // WANCommonInterfaceConfig ... WANPPPConnection
// Actions shared by the IGD and the TR-064 form of a service.
std::vector<ActionDef> CommonInterfaceActions();
std::vector<ActionDef> IpConnectionActions();

}  // namespace router_sim
