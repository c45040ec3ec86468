// SOAP 1.1 as the control URLs speak it: the request envelope read with
// expat, the response and the UPnP fault written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace router_sim {

inline constexpr std::string_view kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kEncodingStyle = "http://schemas.xmlsoap.org/soap/encoding/";

struct SoapRequest {
  std::string action;     // local name of the Body's first child
  std::string namespace_; // its namespace: the service type
  std::vector<std::pair<std::string, std::string>> args;  // its children's names and texts
};

util::Expected<SoapRequest> ParseSoapRequest(std::string_view body);

std::string SoapResponse(std::string_view service_type, std::string_view action,
                         const std::vector<std::pair<std::string, std::string>>& outputs);

// The body of a 500 answer: faultstring "UPnPError" with the code and its
// standard description.
std::string UpnpFault(int code);

}  // namespace router_sim
