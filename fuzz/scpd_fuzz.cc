// An SCPD decoded and linked into a service: every argument map entry and
// state variable link points into the service's own lists, by name, the
// last of a name winning; then a call request and an answer built from the
// action's own outputs.
#include <algorithm>
#include <string>

#include "fuzz_util.h"
#include "upnp_model.h"
#include "util/xml.h"
#include "util/xml_escape.h"
#include "zavrik_upnp/soap.h"

namespace {

using zavrik_upnp::Action;
using zavrik_upnp::Argument;
using zavrik_upnp::Service;

void CheckLinks(const Service& s, const Action& a) {
  FUZZ_CHECK(a.service == &s, a.Name);
  for (const Argument& arg : a.Arguments) {
    auto it = a.ArgumentMap.find(arg.Name);
    FUZZ_CHECK(it != a.ArgumentMap.end(), arg.Name);
    const Argument* mapped = it->second;
    FUZZ_CHECK(mapped >= a.Arguments.data() && mapped < a.Arguments.data() + a.Arguments.size(), arg.Name);
    FUZZ_CHECK(mapped->Name == arg.Name && mapped >= &arg, "not the last argument of its name: " + arg.Name);

    const zavrik_upnp::StateVariable* last = nullptr;
    for (const auto& v : s.StateVariables) {
      if (v.Name == arg.RelatedStateVariable) last = &v;
    }
    FUZZ_CHECK(arg.StateVariable == last, arg.RelatedStateVariable);
  }
  FUZZ_CHECK(a.ArgumentMap.size() <= a.Arguments.size(), a.Name);
}

// A plausible answer: every output argument with its state variable's
// default value.
std::string AnswerOf(const Action& a) {
  std::string body = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
  for (const Argument& arg : a.Arguments) {
    if (arg.Direction == "in" || arg.StateVariable == nullptr) continue;
    body += "<" + arg.Name + ">" + util::xml::EscapeText(arg.StateVariable->DefaultValue) + "</" + arg.Name + ">";
  }
  return body + "</s:Body></s:Envelope>";
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

// The name of the first element inside the SOAP body.
class FirstInBody : public util::xml::Handler {
 public:
  util::Status OnStart(const util::xml::Name& name) override {
    if (++depth_ == 3 && local.empty()) {
      local = name.local;
      space = name.space;
    }
    return {};
  }
  util::Status OnEnd(const util::xml::Name&) override {
    --depth_;
    return {};
  }
  util::Status OnText(std::string_view) override { return {}; }
  std::string local, space;

 private:
  int depth_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto model = std::make_unique<fuzz::Model>();
  Service& s = model->service();
  auto st = zavrik_upnp::DecodeScpd(fuzz::Text(data, size), s);
  if (!st) {
    FUZZ_CHECK(!st.error().message.empty(), "an error without a reason");
    return 0;
  }
  for (const auto& [name, action] : s.Actions) {
    FUZZ_CHECK(action.Name == name, name);
    CheckLinks(s, action);

    std::optional<zavrik_upnp::ActionArgument> in;
    for (const Argument& arg : action.Arguments) {
      if (arg.Direction == "in") {
        in = zavrik_upnp::ActionArgument{arg.Name, util::Value(std::string("1 & <2>"))};
        break;
      }
    }
    FUZZ_CHECK(action.IsGetOnly() == (!in && !action.Arguments.empty()), name);
    auto request = createCallHTTPRequest(fuzz::kBaseUrl, action, in);
    // Only an action name that is no XML name is refused (the service type
    // is the model's); a request built is well-formed XML, its action
    // element where it belongs. (Expat reads ASCII names only: the XML
    // names of its edition lack some letters of the later one.)
    FUZZ_CHECK(request.has_value() == util::xml::IsNcName(name), name + ": " +
               (request ? std::string("built") : request.error().message));
    if (request && IsAscii(name) && (!in || (IsAscii(in->Name) && util::xml::IsNcName(in->Name)))) {
      FirstInBody first;
      util::xml::Parser parser(first);
      auto parsed = parser.Feed(request->body);
      if (parsed) parsed = parser.Finish();
      FUZZ_CHECK(parsed.has_value(), parsed.error().message + " in " + fuzz::Shown(request->body));
      FUZZ_CHECK(first.local == name && first.space == s.ServiceType, fuzz::Shown(request->body));
    }

    auto result = zavrik_upnp::parseSoapResponse(action, AnswerOf(action));
    if (result) {
      for (const auto& [key, value] : *result) {
        bool known = false;
        for (const auto& v : s.StateVariables) known |= v.Name == key;
        FUZZ_CHECK(known, "a result key that is no state variable: " + key);
      }
    }
  }
  return 0;
}
