// A small TR-064 model for the targets that need linked actions: one
// device with one service, linked from an SCPD as the loader does, without
// fetching anything.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_util.h"
#include "zavrik_upnp/description.h"
#include "zavrik_upnp/digest.h"
#include "zavrik_upnp/model.h"
#include "zavrik_upnp/soap.h"

namespace fuzz {

inline constexpr std::string_view kBaseUrl = "http://127.0.0.1:49000";

// Output arguments of every data type the converter knows, one it does not
// know, one whose state variable is missing, and the names the simulated
// router answers with.
inline std::string ModelScpd() {
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"TotalBytesSent", "ui4"}, {"HostNumberOfEntries", "ui2"}, {"Channel", "ui1"},
      {"LeaseTimeRemaining", "i4"}, {"Active", "boolean"}, {"Enable", "boolean"},
      {"IPAddress", "string"}, {"HostName", "string"}, {"MACAddress", "string"},
      {"UpTime", "ui4"}, {"Uptime", "ui4"}, {"ConnectionStatus", "string"},
      {"SerialNumber", "string"}, {"ManufacturerName", "string"}, {"SSID", "string"},
      {"DownstreamMaxBitRate", "ui4"}, {"Layer1DownstreamMaxBitRate", "ui4"},
      {"UUID", "uuid"}, {"Time", "dateTime"}, {"Blob", "bin.base64"},
  };
  std::string args = "<argument><name>NewIndex</name><direction>in</direction>"
                     "<relatedStateVariable>Index</relatedStateVariable></argument>";
  std::string vars = "<stateVariable><name>Index</name><dataType>ui2</dataType></stateVariable>";
  for (const auto& [name, type] : outputs) {
    args += "<argument><name>New" + name + "</name><direction>out</direction><relatedStateVariable>" + name +
            "</relatedStateVariable></argument>";
    vars += "<stateVariable><name>" + name + "</name><dataType>" + type + "</dataType></stateVariable>";
  }
  args += "<argument><name>NewOrphan</name><direction>out</direction>"
          "<relatedStateVariable>Nowhere</relatedStateVariable></argument>";
  return "<?xml version=\"1.0\"?><scpd xmlns=\"urn:dslforum-org:service-1-0\"><actionList><action><name>Get</name>"
         "<argumentList>" + args + "</argumentList></action></actionList><serviceStateTable>" + vars +
         "</serviceStateTable></scpd>";
}

// Root, device and service linked to each other; the service has no
// actions until an SCPD is decoded into it.
struct Model {
  Model() {
    root.Device.root = &root;
    root.Device.Services.emplace_back();
    service().Device = &root.Device;
    service().ServiceType = "urn:dslforum-org:service:Hosts:1";
    service().ControlURL = "/upnp/control/hosts";
  }
  zavrik_upnp::Service& service() { return root.Device.Services.front(); }

  zavrik_upnp::Root root;
};

}  // namespace fuzz
