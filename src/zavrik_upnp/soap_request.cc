// Building the SOAP request of an action.
#include "net/http_client.h"
#include "net/url.h"
#include "util/ascii.h"
#include "util/quote.h"
#include "util/xml_escape.h"
#include "zavrik_upnp/model.h"
#include "zavrik_upnp/soap.h"

namespace zavrik_upnp {

util::Expected<net::Request> createCallHTTPRequest(std::string_view baseurl, const Action& action,
                                                  const std::optional<ActionArgument>& arg) {
  const std::string& name = action.Name;
  const Service* service = action.service;
  // Both come from the router's descriptions. The action name is an
  // element name and part of a header; the service type is an attribute
  // value (escaped below) and part of that header.
  if (!util::xml::IsNcName(name)) {
    return util::Fail("action " + util::Quote(util::OutsideText(name)) + " is not a valid XML name");
  }
  const std::string& service_type = service->ServiceType;
  if (!util::IsFieldValueText(service_type)) {
    return util::Fail(name + ": service type " + util::Quote(util::OutsideText(service_type)) +
                      " holds a control character");
  }
  std::string args;
  if (arg) {
    args = "<" + arg->Name + ">" + util::xml::EscapeText(util::ToText(arg->Value)) + "</" + arg->Name + ">";
  }
  net::Request req;
  req.method = "POST";
  req.url.reserve(baseurl.size() + service->ControlURL.size());
  req.url.append(baseurl).append(service->ControlURL);
  // The request carries the digest Authorization: a control URL such as
  // "@host:port/x" that makes the joined URL name another host, or a
  // redirect elsewhere, must not take it there.
  req.same_origin_as = baseurl;
  req.max_body_bytes = kMaxSoapAnswerBytes;
  if (auto st = net::CheckUrl(req.url); !st) return std::unexpected(st.error());
  const std::string service_type_xml = util::xml::EscapeText(service_type);
  req.body.reserve(300 + 2 * name.size() + service_type_xml.size() + args.size());
  req.body.append("<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"")
      .append(kSoapEnvelopeNs)
      .append("\" s:encodingStyle=\"")
      .append(kSoapEncodingNs)
      .append("\"><s:Body><u:")
      .append(name)
      .append(" xmlns:u=\"")
      .append(service_type_xml)
      .append("\">")
      .append(args)
      .append("</u:")
      .append(name)
      .append("></s:Body></s:Envelope>");
  req.headers.push_back({"Content-Type", "text/xml; charset=\"utf-8\""});
  req.headers.push_back({"SOAPAction", service_type + "#" + name});
  return req;
}

}  // namespace zavrik_upnp
