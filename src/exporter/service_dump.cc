// The service dump: every service and action of the router, sorted, with
// the results of the actions that need no input, and the skeleton of a
// TR-064 definition file listing those results.
#include <memory>
#include <string>

#include "exporter/exit_status.h"
#include "exporter/modes.h"
#include "util/file.h"
#include "util/value.h"
#include "zavrik_upnp/client.h"
#include "zavrik_upnp/model.h"

namespace exporter {
namespace {

// The skeleton definition file: "[", then the entries separated by ","
// and a line end, then a line end and "]". Texts go in unescaped, as the
// router wrote them.
class Skeleton {
 public:
  Skeleton() : text_("[\n") {}

  void Add(const std::string& service, const std::string& action, const std::string& result) {
    if (entries_++ > 0) text_ += ",\n";
    text_ += "\t{\n\t\t\"service\": \"" + service + "\",\n\t\t\"action\": \"" + action +
             "\",\n\t\t\"result\": \"" + result + "\"\n\t}";
  }

  std::string Finish() && { return std::move(text_) + "\n]"; }

 private:
  std::string text_;
  int entries_ = 0;
};

void DumpAction(zavrik_upnp::Client& client, const zavrik_upnp::Service& service, const zavrik_upnp::Action& action,
                Skeleton& skeleton, const Console& console) {
  console.Line("  " + action.Name + " - arguments: variable [direction] (soap name, soap type)");
  for (const zavrik_upnp::Argument& arg : action.Arguments) {
    // An argument whose state variable the SCPD lacks has no type to show.
    const std::string type = arg.StateVariable != nullptr ? arg.StateVariable->DataType : std::string();
    console.Line("    " + arg.RelatedStateVariable + " [" + arg.Direction + "] (" + arg.Name + ", " + type + ")");
  }

  if (!action.IsGetOnly()) {
    console.Line("  " + action.Name + " - not calling, since arguments required or no output");
    return;
  }
  // Listed whether or not the call below succeeds.
  for (const zavrik_upnp::Argument& arg : action.Arguments) {
    skeleton.Add(service.ServiceType, action.Name, arg.RelatedStateVariable);
  }
  console.Line("  " + action.Name + " - calling - results: variable: value");
  util::Expected<zavrik_upnp::Result> result = client.Call(action);
  if (!result) {
    console.Line("    FAILED:" + result.error().message, Console::Level::kWarning);
    return;
  }
  for (const zavrik_upnp::Argument& arg : action.Arguments) {
    util::Value value;  // "<nil>" unless the answer holds it
    if (arg.StateVariable != nullptr) {
      if (auto it = result->find(arg.StateVariable->Name); it != result->end()) value = it->second;
    }
    console.Line("    " + arg.RelatedStateVariable + ": " + util::ToText(value));
  }
}

}  // namespace

int RunServiceDump(const Program& program) {
  const Options& options = program.options;
  const Console& console = program.console;
  zavrik_upnp::Client client(program.routerClient, options.flagGatewayURL, program.credentials);
  util::Expected<std::shared_ptr<const zavrik_upnp::Root>> root =
      client.LoadServices({options.flagIgdDescription, options.flagTr64Description});
  if (!root) {
    console.Error("error loading services: " + root.error().message + "\n");
    return kExitConfiguration;
  }

  Skeleton skeleton;
  // Both maps are ordered by byte-wise comparison of their keys, which is
  // the order of the listing.
  for (const auto& [type, service] : (*root)->Services) {
    console.Line("Service: " + type + " (Url: " + service->ControlURL + ")");
    for (const auto& [name, action] : service->Actions) DumpAction(client, *service, action, skeleton, console);
  }
  std::string text = std::move(skeleton).Finish();

  if (options.flagJSONOut.empty()) return kExitSuccess;
  if (util::Status written = util::WriteFile(options.flagJSONOut, text, 0644); !written) {
    console.Line("Failed writing JSON file '" + options.flagJSONOut + "': " + written.error().message,
                 Console::Level::kError);
    return kExitConfiguration;
  }
  return kExitSuccess;
}

}  // namespace exporter
