// Reading the output values out of a SOAP response.
#include "util/number.h"
#include "util/quote.h"
#include "zavrik_upnp/soap.h"

namespace zavrik_upnp {

util::Expected<util::Value> ConvertResult(std::string_view val, const Argument& arg) {
  const std::string& type = arg.StateVariable->DataType;
  if (type == "ui1" || type == "ui2" || type == "ui4") {
    auto v = util::ParseUint64(val);
    if (!v) return std::unexpected(v.error());
    return util::Value(*v);
  }
  if (type == "i4") {
    auto v = util::ParseInt64(val);
    if (!v) return std::unexpected(v.error());
    return util::Value(*v);
  }
  // Just the text "1" is true; "0" and an empty element give false.
  if (type == "boolean") return util::Value(val == "1");
  if (type == "string" || type == "uuid" || type == "dateTime") return util::Value(std::string(val));
  return util::Fail("unknown datatype: " + util::OutsideText(type) + " (" + util::OutsideText(val) + ")");
}

util::Status SoapResponseParser::Tokens::OnStart(const util::xml::Name& name) {
  // open_ is set from an argument's start until its value is stored, so an element starting
  // meanwhile is nested before any text. Envelope, Body and other unmatched names leave it null.
  if (open_ != nullptr) return std::unexpected(errInvalidSOAPResponse);
  auto it = action_.ArgumentMap.find(name.local);
  // An argument whose state variable the SCPD lacks has neither a type nor a
  // key: its element is passed over, so the action's other outputs still
  // serve.
  if (it != action_.ArgumentMap.end() && it->second->StateVariable != nullptr) open_ = it->second;
  return {};
}

util::Status SoapResponseParser::Tokens::OnEnd(const util::xml::Name&) {
  if (open_ == nullptr) return {};
  // Still open at an end tag means the element had no text: a string argument becomes "", not a
  // missing entry.
  return Store({});
}

util::Status SoapResponseParser::Tokens::OnText(std::string_view text) {
  if (open_ == nullptr) return {};
  // The first text closes the argument and later pieces are ignored, so the value is whole only
  // when one call delivers it.
  return Store(text);
}

util::Status SoapResponseParser::Tokens::OnOther() {
  if (open_ != nullptr) return std::unexpected(errInvalidSOAPResponse);
  return {};
}

util::Status SoapResponseParser::Tokens::Store(std::string_view text) {
  const Argument* arg = open_;
  open_ = nullptr;
  auto v = ConvertResult(text, *arg);
  if (!v) return std::unexpected(v.error());
  // A repeated element, or a second argument with the same state variable, overwrites the earlier
  // value.
  result.insert_or_assign(arg->StateVariable->Name, std::move(*v));
  return {};
}

// tokens_ is declared before parser_, so it exists when parser_ is given it. It keeps a reference
// to action, which must outlive this object.
SoapResponseParser::SoapResponseParser(const Action& action)
    : tokens_(action), parser_(tokens_, /*allow_empty=*/true) {}

util::Status SoapResponseParser::Feed(std::string_view chunk) { return parser_.Feed(chunk); }

util::Expected<Result> SoapResponseParser::Finish() {
  // A document that fails at its end yields the error and none of the values gathered so far.
  // Success moves the result out, so call this once.
  if (auto st = parser_.Finish(); !st) return std::unexpected(st.error());
  return std::move(tokens_.result);
}

util::Expected<Result> parseSoapResponse(const Action& action, std::string_view body) {
  SoapResponseParser p(action);
  if (auto st = p.Feed(body); !st) return std::unexpected(st.error());
  return p.Finish();
}

}  // namespace zavrik_upnp
