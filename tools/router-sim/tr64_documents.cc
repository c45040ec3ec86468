/*
 * Renders the service tables as XML text, so what a client discovers and what the control endpoint
 * accepts come from the same definitions. The two description functions write a root element and
 * hand the device tree to Device, which lists the services and calls itself for nested devices.
 * Scpd renders one service: its actions with their arguments, then the state variables those
 * arguments refer to. The helpers append to one string passed by reference, so the order of the
 * calls is the order of the elements in the document.
 */
#include "router-sim/tr64_documents.h"

#include "router-sim/answer.h"

namespace router_sim {
namespace {

constexpr char kDecl[] = "<?xml version=\"1.0\"?>\n";

// The type prefix is what tells the two service families apart; services built by IgdServices fail
// this test and get the UPnP namespace.
bool IsTr64(const ServiceDef& s) { return s.type.starts_with("urn:dslforum-org:"); }

// The text is escaped but the element name is written as it is, so names have to be valid XML
// names.
void Element(std::string& out, std::string_view name, std::string_view text) {
  out += "<";
  out += name;
  out += ">";
  out += XmlEscape(text);
  out += "</";
  out += name;
  out += ">\n";
}

void SpecVersion(std::string& out) { out += "<specVersion>\n<major>1</major>\n<minor>0</minor>\n</specVersion>\n"; }

// Writes the device and everything beneath it, depth first. The root flag adds the icon list and
// the presentation URL, which nested devices go without.
void Device(std::string& out, const DeviceDef& d, bool root) {
  out += "<device>\n";
  Element(out, "deviceType", d.type);
  Element(out, "friendlyName", d.friendly_name);
  Element(out, "manufacturer", "Zavrik");
  Element(out, "manufacturerURL", "http://www.zavrik.example");
  Element(out, "modelDescription", "Zavrik Box 5660");
  Element(out, "modelName", "Zavrik Box 5660");
  Element(out, "modelNumber", "5660");
  Element(out, "modelURL", "http://www.zavrik.example");
  Element(out, "UDN", d.udn);
  if (root) {
    out += "<iconList>\n<icon>\n<mimetype>image/gif</mimetype>\n<width>118</width>\n"
           "<height>119</height>\n<depth>8</depth>\n<url>/ligd.gif</url>\n</icon>\n</iconList>\n";
  }
  out += "<serviceList>\n";
  for (const ServiceDef* s : d.services) {
    out += "<service>\n";
    Element(out, "serviceType", s->type);
    Element(out, "serviceId", s->id);
    Element(out, "controlURL", s->control);
    Element(out, "eventSubURL", s->event);
    Element(out, "SCPDURL", s->scpd);
    out += "</service>\n";
  }
  out += "</serviceList>\n";
  // A device without children gets no deviceList element instead of an empty one.
  if (!d.devices.empty()) {
    out += "<deviceList>\n";
    for (const DeviceDef& e : d.devices) Device(out, e, false);
    out += "</deviceList>\n";
  }
  if (root) Element(out, "presentationURL", "http://zavrik.box");
  out += "</device>\n";
}

}  // namespace

std::string IgdDescription() {
  std::string out = kDecl;
  out += "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n";
  SpecVersion(out);
  Device(out, IgdDevice(), true);
  out += "</root>\n";
  return out;
}

std::string Tr64Description() {
  std::string out = kDecl;
  out += "<root xmlns=\"urn:dslforum-org:device-1-0\">\n";
  SpecVersion(out);
  // The Display text has to match NewSoftwareVersion in the DeviceInfo service, which is a
  // separate literal.
  out += "<systemVersion>\n<HW>256</HW>\n<Major>164</Major>\n<Minor>8</Minor>\n<Patch>2</Patch>\n"
         "<Buildnumber>118843</Buildnumber>\n<Display>164.08.02</Display>\n</systemVersion>\n";
  Device(out, Tr64Device(), true);
  out += "</root>\n";
  return out;
}

std::string Scpd(const ServiceDef& service) {
  std::string out = kDecl;
  out += IsTr64(service) ? "<scpd xmlns=\"urn:dslforum-org:service-1-0\">\n"
                         : "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">\n";
  SpecVersion(out);
  out += "<actionList>\n";
  for (const ActionDef& a : service.actions) {
    out += "<action>\n";
    Element(out, "name", a.name);
    // Actions such as Reboot take and return nothing, so their argumentList is left out
    // altogether.
    if (!a.args.empty()) {
      out += "<argumentList>\n";
      for (const ArgDef& arg : a.args) {
        out += "<argument>\n";
        Element(out, "name", arg.name);
        Element(out, "direction", arg.in ? "in" : "out");
        // The name written here has to appear among the state variables further down, because a
        // client looks up the argument's data type there.
        Element(out, "relatedStateVariable", arg.var);
        out += "</argument>\n";
      }
      out += "</argumentList>\n";
    }
    out += "</action>\n";
  }
  out += "</actionList>\n<serviceStateTable>\n";
  for (const StateVarDef& v : StateTable(service)) {
    out += "<stateVariable sendEvents=\"no\">\n";
    Element(out, "name", v.name);
    Element(out, "dataType", v.type);
    // This default is the same for all booleans and is independent of the value an action reports,
    // so a variable can show 0 here while GetInfo answers 1.
    if (v.type == "boolean") Element(out, "defaultValue", "0");
    if (!v.allowed.empty()) {
      out += "<allowedValueList>\n";
      for (std::string_view a : v.allowed) Element(out, "allowedValue", a);
      out += "</allowedValueList>\n";
    }
    out += "</stateVariable>\n";
  }
  out += "</serviceStateTable>\n</scpd>\n";
  return out;
}

}  // namespace router_sim
