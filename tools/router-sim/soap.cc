/*
 * Parses a SOAP request with expat callbacks and writes responses and faults by appending strings.
 * The callbacks share one ParseState and tell their place in the document by element depth: 1 is
 * the Envelope, 2 the Body, 3 the action and 4 its arguments. Structural mistakes are only noted
 * while parsing and judged once the whole document has proved well-formed.
 */
#include "router-sim/soap.h"

#include <expat.h>

#include <memory>

#include "router-sim/answer.h"

namespace router_sim {
namespace {

// text points into the last element of req.args. Appending to args may move the strings, so the
// pointer is set anew right after each append and cleared when the argument closes.
struct ParseState {
  SoapRequest req;
  int depth = 0;
  bool in_body = false;
  bool have_action = false;
  bool bad = false;
  std::string* text = nullptr;  // the argument being read
};

// Expat reports namespaced names as "uri<sep>local".
std::pair<std::string_view, std::string_view> Split(const char* name) {
  std::string_view n(name);
  // The separator is a control character that XML 1.0 forbids, so it cannot occur in a name or a
  // URI. It must equal the one given to XML_ParserCreateNS. Both views point into expat's buffer
  // and hold only during the callback, which is why Start copies them into strings.
  std::size_t sep = n.rfind('\x1f');
  if (sep == std::string_view::npos) return {{}, n};
  return {n.substr(0, sep), n.substr(sep + 1)};
}

void XMLCALL Start(void* data, const char* name, const char**) {
  auto* st = static_cast<ParseState*>(data);
  auto [ns, local] = Split(name);
  ++st->depth;
  if (st->depth == 1) {
    if (ns != kEnvelopeNs || local != "Envelope") st->bad = true;
  } else if (st->depth == 2) {
    // Set anew for each child of the Envelope, so an element inside a Header that precedes the
    // Body is not mistaken for the action.
    st->in_body = ns == kEnvelopeNs && local == "Body";
  } else if (st->depth == 3 && st->in_body && !st->have_action) {
    st->have_action = true;
    st->req.action = local;
    st->req.namespace_ = ns;
  } else if (st->depth == 4 && st->in_body && st->req.args.size() < 64) {
    st->req.args.emplace_back(std::string(local), std::string());
    st->text = &st->req.args.back().second;
  }
}

void XMLCALL End(void* data, const char*) {
  auto* st = static_cast<ParseState*>(data);
  // depth still counts the closing element here, since it is decremented last; a closing argument
  // therefore sees 4.
  if (st->depth == 4) st->text = nullptr;
  if (st->depth == 2) st->in_body = false;
  --st->depth;
}

void XMLCALL Text(void* data, const char* s, int len) {
  auto* st = static_cast<ParseState*>(data);
  // Expat may deliver one text in several pieces, hence the append. The depth test leaves out text
  // of nested elements: "<NewX>a<b>c</b>d</NewX>" yields "ad".
  if (st->text && st->depth == 4) st->text->append(s, static_cast<std::size_t>(len));
}

std::string_view Description(int code) {
  switch (code) {
    case 401: return "Invalid Action";
    case 402: return "Invalid Args";
    case 501: return "Action Failed";
    case 600: return "Argument Value Invalid";
    case 606: return "Action not authorized";
    case 713: return "SpecifiedArrayIndexInvalid";
    case 714: return "NoSuchEntryInArray";
    case 820: return "InternalError";
    default: return "Error";
  }
}

}  // namespace

util::Expected<SoapRequest> ParseSoapRequest(std::string_view body) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> p(XML_ParserCreateNS(nullptr, '\x1f'),
                                                                 &XML_ParserFree);
  ParseState st;
  XML_SetUserData(p.get(), &st);
  XML_SetElementHandler(p.get(), Start, End);
  XML_SetCharacterDataHandler(p.get(), Text);
  // XML_TRUE marks this as the last piece of input, so a truncated or empty body is an error
  // instead of a wait for more.
  if (XML_Parse(p.get(), body.data(), static_cast<int>(body.size()), XML_TRUE) != XML_STATUS_OK) {
    return util::Fail(std::string("malformed SOAP request: ") + XML_ErrorString(XML_GetErrorCode(p.get())));
  }
  // Catches well-formed XML of the wrong shape, such as another root element or an Envelope whose
  // Body is empty.
  if (st.bad || !st.have_action) return util::Fail("not a SOAP request");
  return std::move(st.req);
}

// Outputs appear in the order given. Values and the service type are escaped, but the action and
// the argument names are not and must be valid XML names.
std::string SoapResponse(std::string_view service_type, std::string_view action,
                         const std::vector<std::pair<std::string, std::string>>& outputs) {
  std::string out = "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"";
  out += kEnvelopeNs;
  out += "\" s:encodingStyle=\"";
  out += kEncodingStyle;
  out += "\">\n<s:Body>\n<u:";
  out += action;
  out += "Response xmlns:u=\"";
  out += XmlEscape(service_type);
  out += "\">\n";
  for (const auto& [name, value] : outputs) {
    out += "<" + name + ">" + XmlEscape(value) + "</" + name + ">\n";
  }
  out += "</u:";
  out += action;
  out += "Response>\n</s:Body>\n</s:Envelope>\n";
  return out;
}

// Only errorCode and errorDescription vary with code; a code that Description does not list is
// still sent as its number, with the text "Error".
std::string UpnpFault(int code) {
  std::string out = "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"";
  out += kEnvelopeNs;
  out += "\" s:encodingStyle=\"";
  out += kEncodingStyle;
  out += "\">\n<s:Body>\n<s:Fault>\n<faultcode>s:Client</faultcode>\n<faultstring>UPnPError</faultstring>\n"
         "<detail>\n<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\n<errorCode>";
  out += std::to_string(code);
  out += "</errorCode>\n<errorDescription>";
  out += Description(code);
  out += "</errorDescription>\n</UPnPError>\n</detail>\n</s:Fault>\n</s:Body>\n</s:Envelope>\n";
  return out;
}

}  // namespace router_sim
