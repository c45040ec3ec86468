// TR-064 client: loading the descriptions of a router and reading SOAP
// answers.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "router-sim/router_sim.h"
#include "zavrik_upnp/client.h"
#include "zavrik_upnp/description.h"
#include "zavrik_upnp/model.h"
#include "zavrik_upnp/soap.h"

namespace {

using zavrik_upnp::LoadServices;

// One client for every load, its connections kept between them.
const net::HttpClient& Client() {
  static const net::HttpClient client;
  return client;
}

// A router of `services` services with `actions` actions each (four output
// arguments per action), served as fixed answers by the simulator.
void ServeLargeRouter(router_sim::RouterSim& sim, int services, int actions) {
  std::string list;
  for (int s = 0; s < services; ++s) {
    std::string n = std::to_string(s);
    // The SCPDURL written here has to match the path under which the second loop registers that
    // service's SCPD: service 3 is listed with /svc3SCPD.xml and served there.
    list += "<service><serviceType>urn:bench-org:service:Svc" + n + ":1</serviceType><serviceId>urn:bench-org:serviceId:Svc" + n +
            "</serviceId><controlURL>/upnp/control/svc" + n + "</controlURL><eventSubURL>/upnp/event/svc" + n +
            "</eventSubURL><SCPDURL>/svc" + n + "SCPD.xml</SCPDURL></service>";
  }
  router_sim::CustomAnswer desc;
  desc.body = "<?xml version=\"1.0\"?><root xmlns=\"urn:dslforum-org:device-1-0\"><specVersion><major>1</major>"
              "<minor>0</minor></specVersion><device><deviceType>urn:dslforum-org:device:InternetGatewayDevice:1"
              "</deviceType><friendlyName>Bench Box</friendlyName><serviceList>" +
              list + "</serviceList></device></root>";
  sim.SetCustomAnswer("/tr64desc.xml", desc);
  // The second description lists no services, so it adds none to those of tr64desc.xml, and the
  // total stays at the number asked for.
  desc.body = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><serviceList/></device></root>";
  sim.SetCustomAnswer("/igddesc.xml", desc);

  for (int s = 0; s < services; ++s) {
    std::string scpd = "<?xml version=\"1.0\"?><scpd xmlns=\"urn:dslforum-org:service-1-0\"><specVersion><major>1"
                       "</major><minor>0</minor></specVersion><actionList>";
    // Collected next to the arguments but kept apart, because the state table follows the whole
    // action list in the document.
    std::string vars;
    for (int a = 0; a < actions; ++a) {
      std::string an = "Action" + std::to_string(a);
      scpd += "<action><name>Get" + an + "</name><argumentList>";
      for (int k = 0; k < 4; ++k) {
        // The action's name is part of the variable's, so no two actions share a variable. For
        // action 2 and k = 3 the argument is NewAction2Var3, related to Action2Var3 of type ui4;
        // 20 actions make 80 variables per service.
        std::string v = an + "Var" + std::to_string(k);
        scpd += "<argument><name>New" + v + "</name><direction>out</direction><relatedStateVariable>" + v +
                "</relatedStateVariable></argument>";
        vars += "<stateVariable sendEvents=\"no\"><name>" + v + "</name><dataType>" +
                (k % 2 ? "ui4" : "string") + "</dataType></stateVariable>";
      }
      scpd += "</argumentList></action>";
    }
    router_sim::CustomAnswer a;
    a.body = scpd + "</actionList><serviceStateTable>" + vars + "</serviceStateTable></scpd>";
    sim.SetCustomAnswer("/svc" + std::to_string(s) + "SCPD.xml", a);
  }
}

void BM_LoadServicesSimRouter(benchmark::State& state) {
  router_sim::RouterSim sim;
  if (!sim.Start()) state.SkipWithError("simulator did not start");
  std::size_t actions = 0;
  for (auto _ : state) {
    auto root = LoadServices(Client(), sim.BaseURL());
    if (!root) state.SkipWithError(root.error().message.c_str());
    // Reset on each load, so that the counter reports the actions of one load and not a sum over
    // the iterations.
    actions = 0;
    for (const auto& [t, s] : (*root)->Services) actions += s->Actions.size();
  }
  state.counters["actions"] = static_cast<double>(actions);
}
BENCHMARK(BM_LoadServicesSimRouter)->Unit(benchmark::kMillisecond);

void BM_LoadServicesLarge(benchmark::State& state) {
  router_sim::RouterSim sim;
  if (!sim.Start()) state.SkipWithError("simulator did not start");
  // 60 services of 20 actions make 1200 actions with 4800 output arguments, spread over 60 SCPDs.
  ServeLargeRouter(sim, 60, 20);
  for (auto _ : state) {
    auto root = LoadServices(Client(), sim.BaseURL());
    // The count is checked as well, since a load that dropped services would do less work and look
    // faster.
    if (!root || (*root)->Services.size() != 60) state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_LoadServicesLarge)->Unit(benchmark::kMillisecond);

// One service whose SCPD has one action with n output arguments, each
// related to one of n state variables (in reverse order): the load is
// dominated by linking arguments to state variables.
void BM_LoadServicesWideScpd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  router_sim::RouterSim sim;
  if (!sim.Start()) state.SkipWithError("simulator did not start");
  // Used only for the two descriptions, which list the single service svc0. It also registers an
  // SCPD without actions for it, so the wide one has to be set after this call, under the same
  // path.
  ServeLargeRouter(sim, 1, 0);
  std::string args, vars;
  for (int i = 0; i < n; ++i) {
    args += "<argument><name>A" + std::to_string(i) + "</name><direction>out</direction><relatedStateVariable>V" +
            std::to_string(i) + "</relatedStateVariable></argument>";
    // With n = 3 the arguments ask for V0, V1, V2 while the table holds V2, V1, V0, so the first
    // argument's variable comes last. A linear search from the front would take n(n + 1) / 2
    // comparisons, 800,020,000 for n = 40,000, which would show plainly in the load time.
    vars += "<stateVariable><name>V" + std::to_string(n - 1 - i) + "</name><dataType>ui4</dataType></stateVariable>";
  }
  router_sim::CustomAnswer scpd;
  scpd.body = "<?xml version=\"1.0\"?><scpd xmlns=\"urn:dslforum-org:service-1-0\"><actionList><action><name>GetAll"
              "</name><argumentList>" + args + "</argumentList></action></actionList><serviceStateTable>" + vars +
              "</serviceStateTable></scpd>";
  sim.SetCustomAnswer("/svc0SCPD.xml", scpd);
  for (auto _ : state) {
    auto root = LoadServices(Client(), sim.BaseURL());
    if (!root) {
      state.SkipWithError(root.error().message.c_str());
      break;
    }
  }
  state.counters["scpd_bytes"] = static_cast<double>(scpd.body.size());
}
BENCHMARK(BM_LoadServicesWideScpd)->Arg(40'000)->Unit(benchmark::kMillisecond);

// An action with n output arguments, alternately text and unsigned, and
// the answer naming each of them.
struct SoapCase {
  // Links the model by hand, without loading a description. The object ends up holding pointers
  // into itself (the device to its root, the action to its service, the map to the arguments), so
  // it has to stay where it was built: the pointers in a copy would still lead to the original.
  explicit SoapCase(int n) {
    root.Device.root = &root;
    zavrik_upnp::Service& s = root.Device.Services.emplace_back();
    s.Device = &root.Device;
    s.ServiceType = "urn:dslforum-org:service:WANCommonInterfaceConfig:1";
    for (int i = 0; i < n; ++i) {
      // All variables are added before the next loop takes their addresses, because a container
      // that grows may move its elements.
      s.StateVariables.push_back({"Var" + std::to_string(i), i % 2 ? "ui4" : "string", ""});
    }
    action.service = &s;
    action.Name = "GetAddonInfos";
    for (int i = 0; i < n; ++i) {
      action.Arguments.push_back({"NewVar" + std::to_string(i), "out", "Var" + std::to_string(i), &s.StateVariables[i]});
    }
    // A loop of its own for the same reason: the map's pointers are taken only once the argument
    // list has its final size.
    for (auto& a : action.Arguments) action.ArgumentMap[a.Name] = &a;
    body = "<?xml version=\"1.0\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n<s:Body>\n<u:GetAddonInfosResponse "
           "xmlns:u=\"urn:dslforum-org:service:WANCommonInterfaceConfig:1\">\n";
    for (int i = 0; i < n; ++i) {
      // The text values carry an entity, so the parser has to unescape and cannot just copy. The
      // numbers fit easily at the sizes used: for n = 256 the largest is 1234567 * 255 =
      // 314,814,585. The product is computed as an int and would overflow from i = 1741, the first
      // odd index past the limit.
      body += "<NewVar" + std::to_string(i) + ">" + (i % 2 ? std::to_string(1234567 * i) : "some text &amp; more") +
              "</NewVar" + std::to_string(i) + ">\n";
    }
    body += "</u:GetAddonInfosResponse>\n</s:Body>\n</s:Envelope>\n";
  }
  // Owns the service and the state variables that action points to.
  zavrik_upnp::Root root;
  zavrik_upnp::Action action;
  std::string body;
};

void BM_ParseSoapResponse(benchmark::State& state) {
  SoapCase c(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = zavrik_upnp::parseSoapResponse(c.action, c.body);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.body.size()));
}
BENCHMARK(BM_ParseSoapResponse)->Arg(4)->Arg(16)->Arg(256);

// An answer that is one element name of n MiB, fed in the 16 KiB chunks in
// which curl hands a body over: the time grows with n, not with n squared.
void BM_ParseLongElementNameInChunks(benchmark::State& state) {
  SoapCase c(1);
  // The shift turns MiB into bytes: for 8 the name has 8,388,608 letters and the body, with its
  // brackets and slash, 8,388,611 bytes. That makes 512 full chunks and a last one of 3 bytes.
  const std::string body = "<" + std::string(static_cast<std::size_t>(state.range(0)) << 20, 'n') + "/>";
  constexpr std::size_t kChunk = 16 << 10;
  for (auto _ : state) {
    // A parser takes one answer, its chunks in order and then Finish, so each iteration needs a
    // new one.
    zavrik_upnp::SoapResponseParser p(c.action);
    for (std::size_t i = 0; i < body.size(); i += kChunk) {
      if (auto st = p.Feed(std::string_view(body).substr(i, kChunk)); !st) state.SkipWithError(st.error().message.c_str());
    }
    auto r = p.Finish();
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
// While the time grows in line with the size, the byte rate stays about level over the three
// sizes; quadratic work would make it fall roughly twelvefold from 8 to 100.
BENCHMARK(BM_ParseLongElementNameInChunks)->Arg(8)->Arg(24)->Arg(100)->Unit(benchmark::kMillisecond);

// One action call against the simulator, digest value cached.
void BM_CallGetInfo(benchmark::State& state) {
  router_sim::Options o;
  o.username = "admin";
  o.password = "pw";
  router_sim::RouterSim sim(o);
  if (!sim.Start()) state.SkipWithError("simulator did not start");
  zavrik_upnp::Client client(Client(), sim.BaseURL(),
                             std::make_shared<const net::Credentials>(net::Credentials{o.username, o.password}));
  // Loading comes first because Call needs an action from the loaded model. It runs before the
  // timed loop, so fetching the descriptions is not part of the result.
  auto root = client.LoadServices();
  if (!root) {
    state.SkipWithError(root.error().message.c_str());
    return;
  }
  // svc and action are references into the model, so root has to outlive the loop.
  const auto& svc = (*root)->Services.at("urn:dslforum-org:service:DeviceInfo:1");
  const auto& action = svc->Actions.at("GetInfo");
  for (auto _ : state) {
    auto r = client.Call(action);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_CallGetInfo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
