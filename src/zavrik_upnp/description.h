// Loading the router's TR-064 model: the device descriptions (by default
// "igddesc.xml" and "tr64desc.xml") below the base URL and the SCPDs they
// name, decoded and linked into a Root (model.h). The model keeps no URL:
// the caller's client calls its actions below the same base URL.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "util/error.h"
#include "zavrik_upnp/model.h"

namespace zavrik_upnp {

class ModelCache;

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

// The bound of a description's or SCPD's body; routers send some tens of
// kilobytes.
inline constexpr std::size_t kMaxDescriptionBytes = std::size_t{8} << 20;

// Loads the descriptions (the gateway's first) and every SCPD they name
// over client (each SCPD URL fetched once, its document shared by the
// services that name it); the first error ends the load. A service type in
// both descriptions is the TR-064 description's. A description or SCPD
// answered with a status other than 2xx fails the load with
// `Get "URL": <status line>`. The descriptions ask for no credentials.
// The SCPDs of one description are fetched up to at_once at a time (1: one
// after another, in the order the description names them). With models,
// the model returned is the one routers with the same documents already
// hold, if any (model_cache.h).
util::Expected<std::shared_ptr<const Root>> LoadServices(const net::HttpClient& client, std::string_view baseurl,
                                                         const DescriptionNames& names = {}, std::size_t at_once = 1,
                                                         ModelCache* models = nullptr);

// What the loader does with one answer body, for bodies already in memory:
// the description's root device decoded into device (services not yet
// fetched), and an SCPD decoded and linked into service.
util::Status DecodeDescription(std::string_view body, Device& device);
util::Status DecodeScpd(std::string_view body, Service& service);

}  // namespace zavrik_upnp
