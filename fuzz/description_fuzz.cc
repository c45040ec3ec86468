// A device description decoded and linked as the loader links it, every
// service getting the same small SCPD instead of a fetched one; then the
// request of every action is built from what the router described.
#include "fuzz_util.h"
#include "upnp_model.h"

namespace {

using zavrik_upnp::Device;
using zavrik_upnp::Root;
using zavrik_upnp::Service;

constexpr std::string_view kScpd =
    "<scpd><actionList><action><name>GetInfo</name><argumentList>"
    "<argument><name>NewIndex</name><direction>in</direction><relatedStateVariable>Index</relatedStateVariable>"
    "</argument><argument><name>NewName</name><direction>out</direction>"
    "<relatedStateVariable>Name</relatedStateVariable></argument></argumentList></action></actionList>"
    "<serviceStateTable><stateVariable><name>Index</name><dataType>ui2</dataType></stateVariable>"
    "<stateVariable><name>Name</name><dataType>string</dataType></stateVariable></serviceStateTable></scpd>";

void Link(Device& d, Root& r, int depth) {
  FUZZ_CHECK(depth <= 33, "devices nested deeper than the decoder allows");
  d.root = &r;
  for (Service& s : d.Services) {
    s.Device = &d;
    auto st = zavrik_upnp::DecodeScpd(kScpd, s);
    FUZZ_CHECK(st.has_value(), st.error().message);
    r.Services.insert_or_assign(s.ServiceType, &s);
  }
  for (Device& e : d.Devices) Link(e, r, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto root = std::make_unique<Root>();
  auto st = zavrik_upnp::DecodeDescription(fuzz::Text(data, size), root->Device);
  if (!st) {
    FUZZ_CHECK(!st.error().message.empty(), "an error without a reason");
    return 0;
  }
  Link(root->Device, *root, 0);

  const zavrik_upnp::ActionArgument index{"NewIndex", util::Value(std::uint64_t{3})};
  for (const auto& [type, s] : root->Services) {
    FUZZ_CHECK(s->ServiceType == type && s->Device->root == root.get(), type);
    for (const auto& [name, action] : s->Actions) {
      FUZZ_CHECK(action.service == s && action.IsGetOnly() == false, name);
      auto request = createCallHTTPRequest(fuzz::kBaseUrl, action, index);
      if (!request) continue;  // a control URL that makes no URL
      FUZZ_CHECK(request->url == std::string(fuzz::kBaseUrl) + s->ControlURL, request->url);
    }
  }
  return 0;
}
