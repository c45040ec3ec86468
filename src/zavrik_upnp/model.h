// The read-only model of the router's TR-064 descriptions: devices, their
// services, each service's actions, arguments and state variables.
//
// A Root owns its device tree; lists own their elements. Root::Services,
// Action::ArgumentMap and every back reference (root, Device, service,
// StateVariable) point into the same model and own nothing. The Root that
// LoadServices returns keeps the TR-064 description's Root, whose services
// it also lists, alive. Nothing changes once LoadServices has returned.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "util/error.h"
#include "zavrik_upnp/result.h"

namespace zavrik_upnp {

struct Root;
struct Device;
struct Service;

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

  // Invokes the action on the router (with at most one input argument),
  // answering a digest challenge once.
  util::Expected<Result> Call(const std::optional<ActionArgument>& arg = std::nullopt) const;

  util::Expected<net::Request> createCallHTTPRequest(const std::optional<ActionArgument>& arg) const;

  // The Authorization value answering the challenge wwwAuth for this
  // action's control URL.
  util::Expected<std::string> getDigestAuthHeader(std::string_view wwwAuth, std::string_view username,
                                                  std::string_view password) const;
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

  // Fetches and links the SCPDs of this device's services, then those of the
  // embedded devices, registering every service in r.Services.
  util::Status fillServices(Root& r);
};

struct Root {
  Root() = default;
  // Back references point at this object: it never moves.
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  std::string BaseURL;
  std::string Username;
  std::string Password;
  zavrik_upnp::Device Device;
  NameMap<const Service*> Services;

  // Fetch "igddesc.xml", respectively "tr64desc.xml", below BaseURL and link it.
  util::Status load();
  util::Status loadTr64();

 private:
  friend util::Expected<std::shared_ptr<const Root>> LoadServices(std::string_view, std::string_view,
                                                                  std::string_view);
  util::Status loadDescription(std::string_view file);
  std::shared_ptr<const Root> tr64_;  // the other description, referred to by Services
};

// Loads both descriptions and every SCPD they name; the first error ends the
// load.
util::Expected<std::shared_ptr<const Root>> LoadServices(std::string_view baseurl, std::string_view username,
                                                         std::string_view password);

}  // namespace zavrik_upnp
