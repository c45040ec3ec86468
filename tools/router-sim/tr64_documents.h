// The XML documents of the TR-064 side, rendered from the service table the
// way the router publishes them.
#pragma once

#include <string>

#include "router-sim/tr64_catalog.h"

namespace router_sim {

std::string IgdDescription();   // "igddesc.xml"
std::string Tr64Description();  // "tr64desc.xml"
std::string Scpd(const ServiceDef& service);

}  // namespace router_sim
