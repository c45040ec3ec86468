// A hand-built model of one service with one action, for tests that need no
// router.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "zavrik_upnp/model.h"

namespace zavrik_upnp::testing {

struct ArgSpec {
  std::string name, direction, variable;
};

struct TestModel {
  Root root;
  Action* action = nullptr;
  std::string base_url;  // the router's, which the model does not hold

  // Arguments and state variables ({name, data type}) of the action "Act"
  // of service type "urn:test:service:T:1", control URL "/upnp/control/t".
  TestModel(std::vector<ArgSpec> args, std::vector<std::pair<std::string, std::string>> vars,
            std::string base = "http://127.0.0.1:1")
      : base_url(std::move(base)) {
    root.Device.root = &root;
    Service& s = root.Device.Services.emplace_back();
    s.Device = &root.Device;
    s.ServiceType = "urn:test:service:T:1";
    s.ControlURL = "/upnp/control/t";
    for (auto& [n, t] : vars) s.StateVariables.push_back(StateVariable{n, t, ""});
    Action& a = s.Actions["Act"];
    a.Name = "Act";
    a.service = &s;
    for (auto& arg : args) a.Arguments.push_back(Argument{arg.name, arg.direction, arg.variable, nullptr});
    for (Argument& arg : a.Arguments) {
      for (const StateVariable& v : s.StateVariables) {
        if (v.Name == arg.RelatedStateVariable) arg.StateVariable = &v;
      }
      a.ArgumentMap[arg.Name] = &arg;
    }
    root.Services[s.ServiceType] = &s;
    action = &a;
  }
};

}  // namespace zavrik_upnp::testing
