// The SOAP control endpoint of one service: checks the call against the
// service table and answers with its outputs or a UPnP fault.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "router-sim/answer.h"
#include "router-sim/tr64_catalog.h"

namespace router_sim {

// Output texts forced by a test, keyed by OverrideKey().
using OutputOverrides = std::map<std::string, std::string, std::less<>>;
std::string OverrideKey(std::string_view service_type, std::string_view action, std::string_view argument);

Answer HandleControl(const ServiceDef& service, std::string_view soap_action, std::string_view body,
                     const Snapshot& snap, const OutputOverrides& overrides);

}  // namespace router_sim
