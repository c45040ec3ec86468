/*
 * Joins the service tables into one catalogue for the whole process: the IGD and TR-064 service
 * lists, a device tree for each, and a flat list of both. Trees and flat list hold plain pointers
 * into the service lists, so those lists must be complete before the first lookup and stay
 * unchanged afterwards. The first call of any accessor at the end builds everything. The small
 * builders in between make the table entries, and StateTable derives a service's variables from
 * its arguments.
 */
#include "router-sim/tr64_catalog.h"

#include <algorithm>

namespace router_sim {
namespace {

// "NewUpTime" gives "UpTime"; a name without the prefix is returned whole. The result is a view
// into the same characters, so it lives only as long as they do.
std::string_view VarOf(std::string_view name) {
  return name.starts_with("New") ? name.substr(3) : name;
}

// The full type must match, version suffix included. A type that is not in the list gives null,
// and the callers below store that pointer unchecked, so a name added to a tree must also exist in
// the tables.
const ServiceDef* Find(const std::vector<ServiceDef>& services, std::string_view type) {
  for (const ServiceDef& s : services) {
    if (s.type == type) return &s;
  }
  return nullptr;
}

// Copying a Catalog would leave the copy's pointers aimed at the services of the original, so it
// is built in place and handed out by reference.
struct Catalog {
  std::vector<ServiceDef> igd;
  std::vector<ServiceDef> tr64;
  DeviceDef igd_root;
  DeviceDef tr64_root;
  std::vector<const ServiceDef*> all;

  Catalog() : igd(IgdServices()) {
    // All parts are gathered before any address is taken, because a growing vector moves its
    // elements and would leave earlier pointers dangling.
    for (auto part : {DeviceServices, LanServices, WanServices}) {
      for (ServiceDef& s : part()) tr64.push_back(std::move(s));
    }
    auto pick = [](const std::vector<ServiceDef>& from, std::vector<std::string_view> types) {
      std::vector<const ServiceDef*> out;
      for (std::string_view t : types) out.push_back(Find(from, t));
      return out;
    };
    igd_root = {
        "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
        "Zavrik Box 5660",
        "uuid:75802409-bccb-40e7-8e6c-989BCB2B93B0",
        pick(igd, {"urn:schemas-any-com:service:Any:1",
                   "urn:schemas-upnp-org:service:Layer3Forwarding:1"}),
        {{"urn:schemas-upnp-org:device:WANDevice:1",
          "WANDevice - Zavrik Box 5660",
          "uuid:76802409-bccb-40e7-8e6b-989BCB2B93B0",
          pick(igd, {"urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1"}),
          {{"urn:schemas-upnp-org:device:WANConnectionDevice:1",
            "WANConnectionDevice - Zavrik Box 5660",
            "uuid:76802409-bccb-40e7-8e6a-989BCB2B93B0",
            pick(igd, {"urn:schemas-upnp-org:service:WANDSLLinkConfig:1",
                       "urn:schemas-upnp-org:service:WANIPConnection:1",
                       "urn:schemas-upnp-org:service:WANIPv6FirewallControl:1"}),
            {}}}}},
    };
    // Always appends version 1: "Hosts" becomes "urn:dslforum-org:service:Hosts:1".
    auto dsl = [](std::string_view name) { return "urn:dslforum-org:service:" + std::string(name) + ":1"; };
    // Keeps the order of the names, which becomes the order of the services within the device. The
    // search covers the whole TR-064 list, whichever part a service came from.
    auto types = [&](std::vector<std::string_view> names) {
      std::vector<const ServiceDef*> out;
      for (std::string_view n : names) out.push_back(Find(tr64, dsl(n)));
      return out;
    };
    std::vector<const ServiceDef*> lan = types({"LANEthernetInterfaceConfig", "LANHostConfigManagement"});
    // The number at the end of the type tells the three WLAN services apart, so they cannot go
    // through dsl. Hosts is added after the loop to come last in the device.
    for (int n = 1; n <= 3; ++n) {
      lan.push_back(Find(tr64, "urn:dslforum-org:service:WLANConfiguration:" + std::to_string(n)));
    }
    lan.push_back(Find(tr64, dsl("Hosts")));
    tr64_root = {
        "urn:dslforum-org:device:InternetGatewayDevice:1",
        "Zavrik Box 5660",
        "uuid:739f2409-bccb-40e7-8e6c-989BCB2B93B0",
        types({"DeviceInfo", "DeviceConfig", "Layer3Forwarding", "LANConfigSecurity",
               "ManagementServer", "Time", "UserInterface"}),
        {{"urn:dslforum-org:device:LANDevice:1", "LANDevice - Zavrik Box 5660",
          "uuid:739f2409-bccb-40e7-8e6d-989BCB2B93B0", lan, {}},
         {"urn:dslforum-org:device:WANDevice:1", "WANDevice - Zavrik Box 5660",
          "uuid:739f2409-bccb-40e7-8e6e-989BCB2B93B0",
          types({"WANCommonInterfaceConfig", "WANDSLInterfaceConfig"}),
          {{"urn:dslforum-org:device:WANConnectionDevice:1",
            "WANConnectionDevice - Zavrik Box 5660",
            "uuid:739f2409-bccb-40e7-8e6f-989BCB2B93B0",
            types({"WANDSLLinkConfig", "WANEthernetLinkConfig", "WANPPPConnection",
                   "WANIPConnection"}),
            {}}}}},
    };
    // Filled from the lists, not from the trees, so a service that no device picks is still
    // included.
    for (const ServiceDef& s : igd) all.push_back(&s);
    for (const ServiceDef& s : tr64) all.push_back(&s);
  }
};

// A function-local static is initialised once, on first use, even when several threads call at the
// same time.
const Catalog& TheCatalog() {
  static const Catalog catalog;
  return catalog;
}

}  // namespace

// ArgDef stores views, here and in the builders below, so the texts passed in must outlive the
// table; string literals do.
ArgDef Out(std::string_view name, std::string_view type, Producer value) {
  return {name, false, type, VarOf(name), value, {}};
}

ArgDef Out(std::string_view name, std::string_view type, std::string_view fixed) {
  return {name, false, type, VarOf(name), nullptr, fixed};
}

// var is needed only where the state variable is not simply the argument name without "New".
ArgDef In(std::string_view name, std::string_view type, std::string_view var) {
  return {name, true, type, var.empty() ? VarOf(name) : var, nullptr, {}};
}

// Takes and returns the argument by value, so it can wrap Out or In inside a table and nest with
// WithAllowed.
ArgDef WithVar(ArgDef arg, std::string_view var) {
  arg.var = var;
  return arg;
}

ArgDef WithAllowed(ArgDef arg, std::vector<std::string_view> allowed) {
  arg.allowed = std::move(allowed);
  return arg;
}

// With name "Hosts", id "LanDeviceHosts" and instance 1 the service id is
// "urn:LanDeviceHosts-com:serviceId:Hosts1". The instance number goes into type and id but not
// into the paths, so services with several instances need a different control and scpd text for
// each. Control and event URL are the same.
ServiceDef Tr64Service(std::string name, std::string id, std::string control, std::string scpd,
                       std::vector<ActionDef> actions, int instance) {
  std::string n = std::to_string(instance);
  return {"urn:dslforum-org:service:" + name + ":" + n,
          "urn:" + id + "-com:serviceId:" + name + n,
          "/upnp/control/" + control,
          "/upnp/control/" + control,
          "/" + scpd + "SCPD.xml",
          std::move(actions),
          instance};
}

std::vector<StateVarDef> StateTable(const ServiceDef& service) {
  std::vector<StateVarDef> vars;
  for (const ActionDef& a : service.actions) {
    for (const ArgDef& arg : a.args) {
      auto it = std::find_if(vars.begin(), vars.end(),
                             [&](const StateVarDef& v) { return v.name == arg.var; });
      // The first argument that uses a variable fixes its type. The allowed values come from the
      // first argument that has any: if a getter lists none and a later setter does, the setter's
      // list is taken, and lists after that are ignored.
      if (it == vars.end()) {
        vars.push_back({arg.var, arg.type, arg.allowed});
      } else if (it->allowed.empty()) {
        it->allowed = arg.allowed;
      }
    }
  }
  return vars;
}

const DeviceDef& IgdDevice() { return TheCatalog().igd_root; }
const DeviceDef& Tr64Device() { return TheCatalog().tr64_root; }
const std::vector<const ServiceDef*>& AllServices() { return TheCatalog().all; }

}  // namespace router_sim
