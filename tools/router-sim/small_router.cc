/*
 * Builds two device descriptions and their four SCPDs as strings and registers each one at its
 * path as a custom answer. The helpers nest from the inside out: Arg goes into Action, Action and
 * Var go into Scpd, Service goes into a description, and Xml finishes the document. Nothing checks
 * the pieces against each other, so a Service entry must name the same path constant its SCPD is
 * registered under.
 */
#include "router-sim/small_router.h"

#include <string>

namespace router_sim {
namespace {

// Callers pass the root element alone, because an XML declaration is only legal as the very first
// bytes of a document. Status 200 and the UTF-8 content type are the defaults of CustomAnswer.
CustomAnswer Xml(std::string body) {
  CustomAnswer a;
  a.body = "<?xml version=\"1.0\"?>\n" + std::move(body);
  return a;
}

// The three texts are inserted without escaping, here and in the helpers below, so they must not
// contain "&" or "<".
std::string Service(std::string_view type, std::string_view control, std::string_view scpd) {
  return "<service><serviceType>" + std::string(type) + "</serviceType><controlURL>" + std::string(control) +
         "</controlURL><SCPDURL>" + std::string(scpd) + "</SCPDURL></service>\n";
}

// var has to match a Var of the same SCPD for a client to find the argument's data type.
std::string Arg(std::string_view name, std::string_view direction, std::string_view var) {
  return "<argument><name>" + std::string(name) + "</name><direction>" + std::string(direction) +
         "</direction><relatedStateVariable>" + std::string(var) + "</relatedStateVariable></argument>\n";
}

// args is the concatenation of Arg results. When it is empty the argumentList element is left out
// altogether, as for X_NoArgs.
std::string Action(std::string_view name, const std::string& args) {
  std::string out = "<action><name>" + std::string(name) + "</name>\n";
  if (!args.empty()) out += "<argumentList>\n" + args + "</argumentList>\n";
  return out + "</action>\n";
}

std::string Var(std::string_view name, std::string_view type) {
  return "<stateVariable sendEvents=\"no\"><name>" + std::string(name) + "</name><dataType>" + std::string(type) +
         "</dataType></stateVariable>\n";
}

std::string Scpd(const std::string& actions, const std::string& vars) {
  return "<scpd xmlns=\"urn:dslforum-org:service-1-0\">\n<actionList>\n" + actions +
         "</actionList>\n<serviceStateTable>\n" + vars + "</serviceStateTable>\n</scpd>\n";
}

}  // namespace

// The answers stay until ClearCustomAnswers, which drops all of them together; after that the
// small router must be installed again.
void InstallSmallRouter(RouterSim& sim) {
  sim.SetCustomAnswer(kIgdDescPath,
                      Xml("<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n<device>\n<serviceList>\n" +
                          Service("urn:schemas-upnp-org:service:WANDSLLinkConfig:1",
                                  "/igdupnp/control/WANDSLLinkC1", kSmallDslScpd) +
                          "</serviceList>\n</device>\n</root>\n"));
  sim.SetCustomAnswer(kSmallDslScpd,
                      Xml(Scpd(Action("GetModulationType", Arg("NewModulationType", "out", "ModulationType")) +
                                   Action("GetAutoConfig", Arg("NewAutoConfig", "out", "AutoConfig")),
                               Var("ModulationType", "string") + Var("AutoConfig", "boolean"))));

  // DeviceInfo sits one device deeper than the other two services, so a client finds it only by
  // descending into deviceList.
  sim.SetCustomAnswer(
      kTr64DescPath,
      Xml("<root xmlns=\"urn:dslforum-org:device-1-0\">\n<device>\n<serviceList>\n" +
          Service("urn:dslforum-org:service:UserInterface:1", "/upnp/control/userif", kSmallUserIfScpd) +
          Service("urn:dslforum-org:service:Time:1", "/upnp/control/time", kSmallTimeScpd) +
          "</serviceList>\n<deviceList>\n<device>\n<serviceList>\n" +
          Service("urn:dslforum-org:service:DeviceInfo:1", "/upnp/control/deviceinfo", kSmallDeviceInfoScpd) +
          "</serviceList>\n</device>\n</deviceList>\n</device>\n</root>\n"));
  sim.SetCustomAnswer(kSmallUserIfScpd,
                      Xml(Scpd(Action("GetInfo", Arg("NewUpgradeAvailable", "out", "UpgradeAvailable") +
                                                     Arg("NewPasswordRequired", "out", "PasswordRequired")),
                               Var("UpgradeAvailable", "boolean") + Var("PasswordRequired", "boolean"))));
  // Written by hand because Scpd would add an empty actionList and serviceStateTable; here both
  // elements are absent.
  sim.SetCustomAnswer(kSmallTimeScpd, Xml("<scpd xmlns=\"urn:dslforum-org:service-1-0\"></scpd>\n"));
  // Seven arguments are declared but only six variables: NewOrphan points at Orphan, which has no
  // Var and therefore no data type.
  sim.SetCustomAnswer(
      kSmallDeviceInfoScpd,
      Xml(Scpd(Action("x_unknown", Arg("NewX", "out", "X")) +
                   Action("SetProvisioningCode", Arg("NewProvisioningCode", "in", "ProvisioningCode")) +
                   Action("GetSecurityPort", Arg("NewSecurityPort", "out", "SecurityPort")) +
                   Action("X_NoArgs", "") +
                   Action("GetInfo", Arg("NewModelName", "out", "ModelName") + Arg("NewUpTime", "out", "UpTime") +
                                         Arg("NewMissing", "out", "Missing") + Arg("NewOrphan", "out", "Orphan")),
               Var("X", "string") + Var("ProvisioningCode", "string") + Var("SecurityPort", "ui2") +
                   Var("ModelName", "string") + Var("UpTime", "ui4") + Var("Missing", "ui4"))));
}

}  // namespace router_sim
