// The read-only model of the router's TR-064 descriptions: devices, their
// services, each service's actions, arguments and state variables.
//
// A Root owns its device tree; lists own their elements. Root::Services,
// Action::ArgumentMap and every back reference (root, Device, service,
// StateVariable) point into the same model and own nothing. The Root that
// LoadServices returns keeps the TR-064 description's Root, whose services
// it also lists, alive. Nothing in the model changes once LoadServices has
// returned; the digest state that both Roots share (Root::Digest) is the
// one part calls change, and it guards itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "util/error.h"
#include "zavrik_upnp/digest.h"
#include "zavrik_upnp/result.h"

namespace zavrik_upnp {

// The two description files below the base URL. A Zavrik router serves
// both; a plain UPnP gateway (Internet Gateway Device) serves one, often
// under another name ("rootDesc.xml"). An empty name skips that
// description; at least one is needed.
struct DescriptionNames {
  std::string gateway = "igddesc.xml";
  std::string tr64 = "tr64desc.xml";
};

// A name is a relative path below the base URL: unreserved URL characters
// and "/" between segments, none of them "." or "..", at most 255 bytes;
// the empty name is valid. The error says what is wrong with it.
util::Status CheckDescriptionName(std::string_view name);

struct Root;
struct Device;
struct Service;
struct ScpdDocuments;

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

  // Invokes the action on the router (with at most one input argument).
  // After the router's first challenge every request carries an
  // Authorization of its own (Root::Digest); a 401 replaces the challenge
  // and the request is sent once more. A 401 to that repeated request,
  // fresh credentials refused, fails with "NAME: Unauthorized (401)" of
  // kind util::ErrorKind::kUnauthenticated. With a budget, both requests
  // carry it (net::Request::budget): their time limits shrink to the time
  // left, and a spent budget fails them unsent.
  util::Expected<Result> Call(const std::optional<ActionArgument>& arg = std::nullopt,
                              net::RequestBudget* budget = nullptr) const;

  // The SOAP request of the action. The service type is escaped where it
  // is an attribute value; an action name that is not an XML name
  // (util::xml::IsNcName), or a service type with a control character (it
  // goes into the SOAPAction header as well), is an error naming the
  // action.
  util::Expected<net::Request> createCallHTTPRequest(const std::optional<ActionArgument>& arg) const;

  // The Authorization value for a request to this action's control URL
  // under challenge c with nonce count nc, with a fresh cnonce. A user name
  // or control URL that cannot go between double quotes as it is (`"`, `\`
  // or a control character but the tab) is an error.
  util::Expected<std::string> getDigestAuthHeader(const DigestChallenge& c, std::uint32_t nc,
                                                  std::string_view username, std::string_view password) const;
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
  // embedded devices, registering every service in r.Services. An SCPD URL
  // already fetched in the same load is not fetched again.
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
  // The router's digest state, shared by both descriptions' Roots and by
  // every call; none in a hand-built model, whose calls then remember no
  // challenge between them.
  std::shared_ptr<DigestSession> Digest;

  // Fetch the description file below BaseURL and link it. A description or
  // SCPD answered with a status other than 2xx fails the load with
  // `Get "URL": <status line>`.
  util::Status load(std::string_view file);

 private:
  friend struct zavrik_upnp::Device;
  friend util::Expected<std::shared_ptr<const Root>> LoadServices(std::string_view, std::string_view,
                                                                  std::string_view,
                                                                  std::shared_ptr<DigestSession>,
                                                                  const DescriptionNames&);
  std::shared_ptr<const Root> tr64_;  // the other description, referred to by Services
  // The SCPDs decoded so far, by URL, shared by both descriptions' loads;
  // dropped when the load ends.
  std::shared_ptr<ScpdDocuments> scpds_;
};

// What the loaders do with one answer body, for bodies already in memory:
// the description's root device decoded into device (services not yet
// fetched), and an SCPD decoded and linked into service.
util::Status decodeDescription(std::string_view body, Device& device);
util::Status decodeScpd(std::string_view body, Service& service);

// The bound of a description's or SCPD's body; routers send some tens of
// kilobytes.
inline constexpr std::size_t kMaxDescriptionBytes = std::size_t{8} << 20;

// Loads the descriptions (the gateway's first) and every SCPD they name
// (each SCPD URL fetched once, its document shared by the services that
// name it); the first error ends the load. A service type in both
// descriptions is the TR-064 description's. Calls on the model share
// digest, or a new session of their own when none is given.
util::Expected<std::shared_ptr<const Root>> LoadServices(std::string_view baseurl, std::string_view username,
                                                         std::string_view password,
                                                         std::shared_ptr<DigestSession> digest = nullptr,
                                                         const DescriptionNames& names = {});

}  // namespace zavrik_upnp
