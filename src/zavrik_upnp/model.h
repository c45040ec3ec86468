// The read-only model of the router's TR-064 descriptions: devices, their
// services, each service's actions, arguments and state variables.
//
// A Root owns its device tree; lists own their elements. Root::Services,
// Action::ArgumentMap and every back reference (root, Device, service,
// StateVariable) point into the same model and own nothing. The Root that
// LoadServices (description.h) returns keeps the TR-064 description's Root,
// whose services it also lists, alive. Nothing in the model changes once
// LoadServices has returned: any number of threads read it, and routers
// that serve the same documents share it (model_cache.h). Calling its
// actions is the business of the router's Client (client.h), which holds
// the account, the digest state and the base URL: the model holds no
// address, so routers serving the same documents can share one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zavrik_upnp {

struct Root;
struct Device;
struct Service;
class DescriptionLoader;

template <class T>
using NameMap = std::map<std::string, T, std::less<>>;

struct StateVariable {
  std::string Name;
  std::string DataType;
  std::string DefaultValue;
};

struct Argument {
  std::string Name;
  std::string Direction;  // "in" marks an input, anything else an output
  std::string RelatedStateVariable;
  // The state variable named by RelatedStateVariable; null when the SCPD has
  // none of that name.
  const zavrik_upnp::StateVariable* StateVariable = nullptr;
};

struct Action {
  const Service* service = nullptr;
  std::string Name;
  std::vector<Argument> Arguments;
  NameMap<const Argument*> ArgumentMap;

  // The action needs no input and has at least one argument.
  bool IsGetOnly() const;
};

struct Service {
  const zavrik_upnp::Device* Device = nullptr;
  std::string ServiceType;
  std::string ServiceID;
  std::string ControlURL;
  std::string EventSubURL;
  std::string SCPDUrl;
  NameMap<Action> Actions;
  std::vector<StateVariable> StateVariables;
};

struct Device {
  const zavrik_upnp::Root* root = nullptr;
  std::string DeviceType;
  std::string FriendlyName;
  std::string Manufacturer;
  std::string ManufacturerURL;
  std::string ModelDescription;
  std::string ModelName;
  std::string ModelNumber;
  std::string ModelURL;
  std::string UDN;
  std::vector<Service> Services;
  std::vector<zavrik_upnp::Device> Devices;
  std::string PresentationURL;
};

struct Root {
  Root() = default;
  // Back references point at this object: it never moves.
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  zavrik_upnp::Device Device;
  NameMap<const Service*> Services;

 private:
  friend class DescriptionLoader;
  std::shared_ptr<const Root> tr64_;  // the other description, referred to by Services
};

}  // namespace zavrik_upnp
