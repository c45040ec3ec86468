// A small router for tests that compare whole listings: hand-written
// descriptions and SCPDs with services and actions out of order, installed
// as custom answers. Their control URLs are the simulator's own, so calls
// still go through its SOAP endpoint and digest authentication.
//
//   igddesc.xml   WANDSLLinkConfig:1   GetModulationType, GetAutoConfig
//   tr64desc.xml  UserInterface:1      GetInfo (two booleans)
//                 Time:1               an SCPD without actions
//     LANDevice   DeviceInfo:1         x_unknown (unknown to the router: a
//                                      fault), SetProvisioningCode (in),
//                                      GetSecurityPort (ui2), X_NoArgs (no
//                                      arguments), GetInfo (ModelName,
//                                      UpTime, Missing: never answered,
//                                      Orphan: no state variable)
#pragma once

#include <string_view>

#include "router-sim/router_sim.h"

namespace router_sim {

// Paths of the small router's SCPDs.
inline constexpr std::string_view kSmallDslScpd = "/small/dslSCPD.xml";
inline constexpr std::string_view kSmallUserIfScpd = "/small/userifSCPD.xml";
inline constexpr std::string_view kSmallTimeScpd = "/small/timeSCPD.xml";
inline constexpr std::string_view kSmallDeviceInfoScpd = "/small/deviceinfoSCPD.xml";

// Replaces both descriptions of sim by the small router's.
void InstallSmallRouter(RouterSim& sim);

}  // namespace router_sim
