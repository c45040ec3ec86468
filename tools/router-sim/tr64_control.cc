/*
 * Answers one SOAP control call from the call's text, a read-only snapshot and the overrides
 * passed in. HandleControl first matches the namespace and SOAPAction header to the service, then
 * finds the action, then checks its inputs, and builds the outputs last; the first check that
 * fails ends the call with a fault. For actions that work on rows, SelectRow puts a host or port
 * mapping into the CallContext. The output functions of the service tables read it there without a
 * null check, so selection has to succeed before outputs are built.
 */
#include "router-sim/tr64_control.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "router-sim/soap.h"

namespace router_sim {
namespace {

Answer UpnpErrorAnswer(int code) { return XmlAnswer(UpnpFault(code), 500); }

bool SameMac(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::string_view Unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Picks the row the action's input argument names. 0 on success, else the
// UPnP error code.
int SelectRow(const ActionDef& action, const ArgDef& key, std::string_view value, const Snapshot& snap,
              int instance, CallContext& ctx) {
  std::vector<const Host*> rows;
  if (action.rows == Rows::kHosts) {
    for (const Host& h : snap.hosts) rows.push_back(&h);
  } else if (action.rows == Rows::kAssociations) {
    rows = snap.Associations(instance);
  }
  // The declared type of the key decides the lookup: a string is compared as a MAC address,
  // anything else is parsed as a zero-based index.
  if (key.type == "string") {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Host* h) { return SameMac(h->mac, value); });
    if (it == rows.end()) return 714;
    ctx.host = *it;
    return 0;
  }
  std::uint64_t index = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
  // from_chars accepts no sign or leading space and stops at the first non-digit, so "-1", " 2"
  // and "2x" all give 402, as does a number too large for 64 bits.
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return 402;
  std::size_t count = action.rows == Rows::kPortMappings ? snap.port_mappings.size() : rows.size();
  // With three rows, 0 to 2 are valid and 3 gives 713; an empty list refuses every index.
  if (index >= count) return 713;
  if (action.rows == Rows::kPortMappings) {
    ctx.mapping = &snap.port_mappings[index];
  } else {
    ctx.host = rows[index];
  }
  return 0;
}

}  // namespace

// The service type is part of the key because several services share action and argument names, so
// a test can force one service's output and leave the others alone.
std::string OverrideKey(std::string_view service_type, std::string_view action, std::string_view argument) {
  std::string k(service_type);
  k += '#';
  k += action;
  k += '#';
  k += argument;
  return k;
}

Answer HandleControl(const ServiceDef& service, std::string_view soap_action, std::string_view body,
                     const Snapshot& snap, const OutputOverrides& overrides) {
  auto req = ParseSoapRequest(body);
  if (!req || req->namespace_ != service.type ||
      Unquote(soap_action) != service.type + "#" + req->action) {
    return UpnpErrorAnswer(401);
  }
  auto action = std::find_if(service.actions.begin(), service.actions.end(),
                             [&](const ActionDef& a) { return a.name == req->action; });
  if (action == service.actions.end()) return UpnpErrorAnswer(401);

  CallContext ctx{snap, service.instance};
  for (const ArgDef& arg : action->args) {
    if (!arg.in) continue;
    auto given = std::find_if(req->args.begin(), req->args.end(),
                              [&](const auto& a) { return a.first == arg.name; });
    if (given == req->args.end()) return UpnpErrorAnswer(402);
    // The first input picks the row; once host or mapping is set, later inputs are only checked
    // for presence.
    if (action->rows != Rows::kNone && !ctx.host && !ctx.mapping) {
      if (int code = SelectRow(*action, arg, given->second, snap, service.instance, ctx)) return UpnpErrorAnswer(code);
    }
  }

  std::vector<std::pair<std::string, std::string>> outputs;
  for (const ArgDef& arg : action->args) {
    if (arg.in) continue;
    // A forced text wins over both the fixed text and the function, which is then not called.
    auto forced = overrides.find(OverrideKey(service.type, action->name, arg.name));
    if (forced != overrides.end()) {
      outputs.emplace_back(std::string(arg.name), forced->second);
    } else {
      outputs.emplace_back(std::string(arg.name), arg.value ? arg.value(ctx) : std::string(arg.fixed));
    }
  }
  return XmlAnswer(SoapResponse(service.type, action->name, outputs));
}

}  // namespace router_sim
