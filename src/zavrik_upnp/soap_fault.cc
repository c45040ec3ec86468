// Decoding the SOAP fault of a status-500 answer.
#include "util/number.h"
#include "util/quote.h"
#include "zavrik_upnp/soap.h"

namespace zavrik_upnp {

namespace {

using util::xml::Bind;
using util::xml::Binder;
using util::xml::Name;
using util::xml::Record;
using util::xml::Skip;
using util::xml::Text;

struct UpnpError {
  std::string ErrorCode;  // decoded as a number afterwards
  std::string ErrorDescription;
};

// Members stay empty when the answer lacks their elements, so a fault without a detail still gives
// a message.
struct SoapFault {
  std::string FaultCode;
  std::string FaultString;
  UpnpError Detail;
};

bool InEnvelopeNs(const Name& n, std::string_view local) {
  return n.space == kSoapEnvelopeNs && n.local == local;
}

// Binds by local name alone, in any namespace, and passes over unknown elements. The nested
// binders hold f by reference, so f must outlive the decoding that writes into it.
Binder FaultFields(SoapFault& f) {
  return [&f](const Name& n) -> util::Expected<Bind> {
    if (n.local == "faultcode") return Text(&f.FaultCode);
    if (n.local == "faultstring") return Text(&f.FaultString);
    if (n.local != "detail") return Skip();
    return Record([&f](const Name& n) -> util::Expected<Bind> {
      if (n.local != "UPnPError") return Skip();
      return Record([&f](const Name& n) -> util::Expected<Bind> {
        if (n.local == "errorCode") return Text(&f.Detail.ErrorCode);
        if (n.local == "errorDescription") return Text(&f.Detail.ErrorDescription);
        return Skip();
      });
    });
  };
}

// The root must be the SOAP 1.1 Envelope, and Body and Fault must be in its
// namespace, whatever the prefix.
Binder EnvelopeDocument(SoapFault& f) {
  // A wrong root fails the decoding, while strangers beside Body or Fault are merely skipped, such
  // as a Header before the Body.
  return [&f](const Name& n) -> util::Expected<Bind> {
    if (!InEnvelopeNs(n, "Envelope")) {
      return util::Fail("expected element <Envelope> in namespace " + std::string(kSoapEnvelopeNs) + " but have <" +
                        util::OutsideText(n.local) + ">");
    }
    return Record([&f](const Name& n) -> util::Expected<Bind> {
      if (!InEnvelopeNs(n, "Body")) return Skip();
      return Record([&f](const Name& n) -> util::Expected<Bind> {
        if (!InEnvelopeNs(n, "Fault")) return Skip();
        return Record(FaultFields(f));
      });
    });
  };
}

// Decimal, surrounding white space ignored, 0 when empty.
util::Expected<std::int64_t> ParseErrorCode(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto b = s.find_first_not_of(kSpace);
  // Covers an absent errorCode too, so a plain SOAP fault does not fail here.
  if (b == std::string_view::npos) return 0;
  // For " 401\n", b is 1 and the last digit stands at 3, so the length is 3 - 1 + 1 = 3, just
  // "401".
  auto v = util::ParseInt64(s.substr(b, s.find_last_not_of(kSpace) - b + 1));
  if (!v) return util::Fail("errorCode: " + v.error().message);
  return v;
}

}  // namespace

std::string SoapFaultMessage(std::string_view body) {
  SoapFault f;
  if (auto st = util::xml::Decode(body, EnvelopeDocument(f)); !st) {
    return "error decoding SOAPFault: " + st.error().message;
  }
  // Parsed before the fault string is looked at: a malformed errorCode replaces the whole message,
  // even for a fault that would not print the number.
  auto code = ParseErrorCode(f.Detail.ErrorCode);
  if (!code) return "error decoding SOAPFault: " + code.error().message;
  // This fault string only says that the cause stands in the detail, so the number and description
  // are added to it.
  if (f.FaultString == "UPnPError") {
    return "SAOPFault: " + util::OutsideText(f.FaultString) + " " + std::to_string(*code) + " (" +
           util::OutsideText(f.Detail.ErrorDescription) + ")";
  }
  return "SAOPFault: " + util::OutsideText(f.FaultString);
}

}  // namespace zavrik_upnp
