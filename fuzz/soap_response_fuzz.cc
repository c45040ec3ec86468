// SOAP answers of an action with every data type: read whole and read in
// pieces, the results must agree, and each value has its state variable's
// type.
#include <variant>

#include "fuzz_util.h"
#include "upnp_model.h"
#include "zavrik_upnp/soap.h"

namespace {

const zavrik_upnp::Action& TheAction() {
  static fuzz::Model* model = [] {
    auto* m = new fuzz::Model();
    auto st = zavrik_upnp::DecodeScpd(fuzz::ModelScpd(), m->service());
    if (!st) fuzz::Fail(__FILE__, __LINE__, "the model's SCPD decodes", st.error().message);
    return m;
  }();
  return model->service().Actions.at("Get");
}

std::string Describe(const zavrik_upnp::Result& r) {
  std::string out;
  for (const auto& [k, v] : r) out += k + "=" + util::ToText(v) + " (" + std::to_string(v.index()) + ") ";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::Text(data, size);
  const zavrik_upnp::Action& action = TheAction();

  auto whole = zavrik_upnp::parseSoapResponse(action, body);

  zavrik_upnp::SoapResponseParser pieces(action);
  util::Status fed;
  fuzz::Cuts cuts(body);
  for (std::string_view rest = body; !rest.empty() && fed;) {
    const std::size_t n = std::min(rest.size(), cuts.Next());
    fed = pieces.Feed(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  auto streamed = fed ? pieces.Finish() : util::Expected<zavrik_upnp::Result>(std::unexpected(fed.error()));

  FUZZ_CHECK(whole.has_value() == streamed.has_value(),
             (whole ? Describe(*whole) : whole.error().message) + " | " +
                 (streamed ? Describe(*streamed) : streamed.error().message));
  if (!whole) {
    // Expat may name a syntax error differently depending on where a piece
    // ends ("junk after document element" or "not well-formed"); any other
    // failure comes from a value and must be the same.
    const std::string& a = whole.error().message;
    const std::string& b = streamed.error().message;
    const bool syntax = a.starts_with("XML syntax error") && b.starts_with("XML syntax error");
    FUZZ_CHECK(syntax || a == b, a + " | " + b);
    return 0;
  }
  FUZZ_CHECK(*whole == *streamed, Describe(*whole) + " | " + Describe(*streamed));

  for (const auto& [key, value] : *whole) {
    const zavrik_upnp::StateVariable* var = nullptr;
    for (const zavrik_upnp::Argument& a : action.Arguments) {
      if (a.StateVariable != nullptr && a.StateVariable->Name == key) var = a.StateVariable;
    }
    FUZZ_CHECK(var != nullptr, "a result without an argument: " + key);
    const std::string& t = var->DataType;
    const bool typed = (t.starts_with("ui") && std::holds_alternative<std::uint64_t>(value)) ||
                       (t == "i4" && std::holds_alternative<std::int64_t>(value)) ||
                       (t == "boolean" && std::holds_alternative<bool>(value)) ||
                       (t != "boolean" && !t.starts_with("ui") && t != "i4" &&
                        std::holds_alternative<std::string>(value));
    FUZZ_CHECK(typed, key + " of type " + t + ": " + Describe(*whole));
  }
  return 0;
}
