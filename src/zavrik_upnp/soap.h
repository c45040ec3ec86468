// SOAP answers of TR-064 actions: the output values of a successful call
// and the fault of a failed one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "util/error.h"
#include "util/xml.h"
#include "zavrik_upnp/model.h"
#include "zavrik_upnp/result.h"

namespace zavrik_upnp {

inline constexpr std::string_view kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kSoapEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";

// The bound of a SOAP answer's body (a fault's included); routers send a
// few kilobytes.
inline constexpr std::size_t kMaxSoapAnswerBytes = std::size_t{1} << 20;

// The SOAP request of action (with at most one input argument), to its
// control URL below the router's base URL, redirects followed only there.
// The service type is escaped where it is an attribute value; an action
// name that is not an XML name (util::xml::IsNcName), or a service type
// with a control character (it goes into the SOAPAction header as well),
// is an error naming the action.
util::Expected<net::Request> createCallHTTPRequest(std::string_view baseurl, const Action& action,
                                                  const std::optional<ActionArgument>& arg);

// An argument element that holds anything but text.
inline const util::Error errInvalidSOAPResponse{"invalid SOAP response"};

// The value text of an argument converted by the data type of its state
// variable (which must be linked).
util::Expected<util::Value> ConvertResult(std::string_view val, const Argument& arg);

// Reads a response body as it arrives: the element of every argument of the
// action, wherever it stands, gives one entry of the Result. An empty body,
// or one without any argument element, gives an empty Result.
class SoapResponseParser {
 public:
  explicit SoapResponseParser(const Action& action);
  util::Status Feed(std::string_view chunk);
  util::Expected<Result> Finish();

 private:
  class Tokens : public util::xml::Handler {
   public:
    explicit Tokens(const Action& a) : action_(a) {}
    util::Status OnStart(const util::xml::Name& name) override;
    util::Status OnEnd(const util::xml::Name& name) override;
    util::Status OnText(std::string_view text) override;
    util::Status OnOther() override;
    Result result;

   private:
    util::Status Store(std::string_view text);
    const Action& action_;
    const Argument* open_ = nullptr;  // argument whose value comes next
  };
  Tokens tokens_;
  util::xml::Parser parser_;
};

util::Expected<Result> parseSoapResponse(const Action& action, std::string_view body);

// The message for a status-500 answer: the decoded SOAP fault, or why the
// body is not one.
std::string SoapFaultMessage(std::string_view body);

}  // namespace zavrik_upnp
