#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <set>

#include "router-sim/router_sim.h"
#include "zavrik_upnp/description.h"
#include "zavrik_upnp/soap.h"

namespace zavrik_upnp {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The values are put in as given, without trimming or escaping, so a type with spaces around it
// reaches the parser unchanged.
std::string ServiceXml(std::string_view type, std::string_view control, std::string_view scpd) {
  return "<service><serviceType>" + std::string(type) + "</serviceType><serviceId>id</serviceId><controlURL>" +
         std::string(control) + "</controlURL><eventSubURL>/ev</eventSubURL><SCPDURL>" + std::string(scpd) +
         "</SCPDURL></service>";
}

// The URLBase names another host, which the model must not take over: its base URL stays the one
// given to LoadServices. The friendly name mixes spaces, an entity and CDATA to show that the text
// is decoded and joined but not trimmed.
std::string Description(std::string_view root_services, std::string_view embedded) {
  return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major></specVersion><URLBase>http://elsewhere</URLBase>"
         "<device><deviceType>urn:dev:Root:1</deviceType><friendlyName> Box &amp; <![CDATA[<Co>]]> </friendlyName>"
         "<iconList><icon><url>/i.png</url></icon></iconList>"
         "<serviceList>" +
         std::string(root_services) + "</serviceList><deviceList>" + std::string(embedded) +
         "</deviceList><UDN>uuid:1</UDN></device></root>";
}

std::string Embedded(std::string_view name, std::string_view services) {
  return "<device><friendlyName>" + std::string(name) + "</friendlyName><serviceList>" + std::string(services) +
         "</serviceList></device>";
}

// A root device with embedded devices nested n levels deep.
std::string NestedDevices(int n) {
  std::string body = "<root><device>";
  // Opens n levels and then closes n, so the page is well-formed at any depth and can be refused
  // only for its nesting.
  for (int i = 0; i < n; ++i) body += "<deviceList><device>";
  for (int i = 0; i < n; ++i) body += "</device></deviceList>";
  return body + "</device></root>";
}

// Holds the awkward cases on purpose: two actions named Twice, two arguments named NewDup, two
// state variables named A with different types, and an argument whose variable, Nope, is not in
// the table.
constexpr char kScpd[] =
    "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion/>"
    "<actionList>"
    "<action><name>Twice</name><argumentList><argument><name>First</name><direction>out</direction>"
    "<relatedStateVariable>A</relatedStateVariable></argument></argumentList></action>"
    "<action><name>GetAll</name><argumentList>"
    "<argument><name>NewA</name><direction>out</direction><relatedStateVariable>A</relatedStateVariable></argument>"
    "<argument><name>NewDup</name><direction>out</direction><relatedStateVariable>A</relatedStateVariable></argument>"
    "<argument><name>NewDup</name><direction>out</direction><relatedStateVariable>B</relatedStateVariable></argument>"
    "<argument><name>NewGone</name><direction>out</direction><relatedStateVariable>Nope</relatedStateVariable>"
    "</argument></argumentList></action>"
    "<action><name>Twice</name><argumentList><argument><name>Second</name><direction>in</direction>"
    "<relatedStateVariable>B</relatedStateVariable></argument></argumentList></action>"
    "</actionList><serviceStateTable>"
    "<stateVariable sendEvents=\"no\"><name>A</name><dataType>string</dataType><defaultValue>d</defaultValue>"
    "<allowedValueList><allowedValue>x</allowedValue></allowedValueList></stateVariable>"
    "<stateVariable><name>B</name><dataType>ui2</dataType></stateVariable>"
    "<stateVariable><name>A</name><dataType>ui4</dataType></stateVariable>"
    "</serviceStateTable></scpd>";

// Without an action list the service still counts, with its state variable and no actions.
constexpr char kScpdWithoutActions[] =
    "<scpd><serviceStateTable><stateVariable><name>A</name><dataType>string</dataType></stateVariable>"
    "</serviceStateTable></scpd>";

class DescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.Start()); }

  // Overrides the simulator's own page at this path, or an earlier one set here, until
  // ClearCustomAnswers is called.
  void Serve(std::string_view path, std::string body, int status = 200) {
    router_sim::CustomAnswer a;
    a.status = status;
    a.body = std::move(body);
    sim_.SetCustomAnswer(path, std::move(a));
  }

  // Both descriptions and their SCPDs: the precedence cases of service types.
  // With a base URL ending in "/", every path starts with prefix "/".
  void ServePrecedenceRouter(const std::string& prefix = "") {
    // T1 is in the root device and in e1, T2 in e1 and e2, T3 in e2 and the TR-064 description,
    // and T4 and T5 occur once. The control URLs all differ, so they tell which of the rivals
    // ended up in the model.
    Serve(prefix + "/igddesc.xml",
          Description(ServiceXml("urn:T1", "/igd/t1-root", "/s.xml") + ServiceXml("urn:T4", "/igd/t4", "/s.xml") +
                          ServiceXml(" urn:T5 ", "/igd/t5", "/empty.xml"),
                      Embedded("e1", ServiceXml("urn:T1", "/igd/t1-e1", "/s.xml") +
                                         ServiceXml("urn:T2", "/igd/t2-e1", "/s.xml")) +
                          Embedded("e2", ServiceXml("urn:T2", "/igd/t2-e2", "/s.xml") +
                                             ServiceXml("urn:T3", "/igd/t3", "/s.xml"))));
    Serve(prefix + "/tr64desc.xml", Description(ServiceXml("urn:T3", "/tr64/t3", "/s.xml"), ""));
    Serve(prefix + "/s.xml", kScpd);
    Serve(prefix + "/empty.xml", kScpdWithoutActions);
  }

  std::vector<std::string> RequestedPaths() {
    std::vector<std::string> out;
    for (const auto& r : sim_.Requests()) out.push_back(r.path);
    return out;
  }

  router_sim::RouterSim sim_;
};

TEST_F(DescriptionTest, ServiceTypePrecedence) {
  ServePrecedenceRouter();
  auto root = LoadServices(net::HttpClient(), sim_.BaseURL());
  ASSERT_TRUE(root) << root.error().message;
  const auto& services = (*root)->Services;
  struct Case {
    const char* type;
    const char* control;  // empty: not registered
  } cases[] = {
      {"urn:T1", "/igd/t1-e1"},  // the embedded device is visited after the root's own services
      {"urn:T2", "/igd/t2-e2"},  // the later embedded device
      {"urn:T3", "/tr64/t3"},    // the TR-064 description wins
      {"urn:T4", "/igd/t4"},     // only in the gateway description
      {" urn:T5 ", "/igd/t5"},   // white space kept in the key
      {"urn:T5", ""},
  };
  for (const auto& c : cases) {
    auto it = services.find(c.type);
    if (*c.control == '\0') {
      EXPECT_EQ(it, services.end()) << c.type;
      continue;
    }
    ASSERT_NE(it, services.end()) << c.type;
    EXPECT_EQ(it->second->ControlURL, c.control) << c.type;
  }
  EXPECT_EQ(services.size(), 5u);
}

// Which descriptions a load fetches, and what each gives, by the two names:
// a plain UPnP gateway serves one description under its own name.
TEST_F(DescriptionTest, DescriptionNames) {
  ServePrecedenceRouter();
  Serve("/desc/rootDesc.xml", Description(ServiceXml("urn:T6", "/ctl/t6", "/s.xml"), ""));
  struct Case {
    DescriptionNames names;
    std::vector<std::string> fetched;  // the descriptions, in order
    std::vector<std::string> types;    // the services registered
  } cases[] = {
      {{}, {"/igddesc.xml", "/tr64desc.xml"}, {" urn:T5 ", "urn:T1", "urn:T2", "urn:T3", "urn:T4"}},
      {{"igddesc.xml", ""}, {"/igddesc.xml"}, {" urn:T5 ", "urn:T1", "urn:T2", "urn:T3", "urn:T4"}},
      {{"", "tr64desc.xml"}, {"/tr64desc.xml"}, {"urn:T3"}},
      {{"desc/rootDesc.xml", ""}, {"/desc/rootDesc.xml"}, {"urn:T6"}},
      {{"", "desc/rootDesc.xml"}, {"/desc/rootDesc.xml"}, {"urn:T6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.gateway + " | " + c.names.tr64);
    sim_.ClearRequests();
    auto root = LoadServices(net::HttpClient(), sim_.BaseURL(), c.names);
    ASSERT_TRUE(root) << root.error().message;
    std::vector<std::string> types, fetched;
    for (const auto& [type, service] : (*root)->Services) {
      types.push_back(type);
      EXPECT_NE(service->Device->root, nullptr);  // linked, whichever Root holds it
    }
    for (const std::string& path : RequestedPaths()) {
      if (path.find("desc") != std::string::npos) fetched.push_back(path);
    }
    EXPECT_EQ(fetched, c.fetched);
    EXPECT_EQ(types, c.types);
  }
  auto none = LoadServices(net::HttpClient(), sim_.BaseURL(), {"", ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no description file to load");
  // A name the gateway does not serve fails the load as the default's would.
  auto missing = LoadServices(net::HttpClient(), sim_.BaseURL(), {"rootDesc.xml", ""});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, HasSubstr("/rootDesc.xml\": 404 Not Found"));
}

TEST(CheckDescriptionName, RelativePathsOfUrlCharacters) {
  for (const char* good : {"", "igddesc.xml", "rootDesc.xml", "desc/root_1~x-y.xml"}) {
    EXPECT_TRUE(CheckDescriptionName(good)) << good;
  }
  struct Case {
    std::string name;
    const char* error;
  } bad[] = {
      {"/rootDesc.xml", "begins with \"/\""},
      {"../etc/passwd", "segment"},
      {"a/./b.xml", "segment"},
      {"a//b.xml", "segment"},
      {"desc/", "segment"},
      {"x.xml?y=1", "holds a character"},
      {"x.xml#y", "holds a character"},
      {"x%2e.xml", "holds a character"},
      {"http://elsewhere/x.xml", "holds a character"},
      {"x y.xml", "holds a character"},
      {std::string("x\0.xml", 6), "holds a character"},
      {"x\n.xml", "holds a character"},
      {std::string(256, 'a'), "longer than 255 bytes"},
  };
  for (const Case& c : bad) {
    auto st = CheckDescriptionName(c.name);
    ASSERT_FALSE(st) << c.name;
    EXPECT_THAT(st.error().message, HasSubstr(c.error)) << c.name;
  }
}

TEST_F(DescriptionTest, ModelIsLinked) {
  ServePrecedenceRouter();
  auto loaded = LoadServices(net::HttpClient(), sim_.BaseURL());
  ASSERT_TRUE(loaded) << loaded.error().message;
  const Root& root = **loaded;
  EXPECT_EQ(root.Device.FriendlyName, " Box & <Co> ");
  EXPECT_EQ(root.Device.DeviceType, "urn:dev:Root:1");
  EXPECT_EQ(root.Device.UDN, "uuid:1");
  ASSERT_EQ(root.Device.Devices.size(), 2u);
  EXPECT_EQ(root.Device.Devices[1].FriendlyName, "e2");

  for (const auto& [type, s] : root.Services) {
    ASSERT_NE(s->Device, nullptr) << type;
    ASSERT_NE(s->Device->root, nullptr) << type;
    for (const auto& [name, a] : s->Actions) EXPECT_EQ(a.service, s) << type << " " << name;
  }
  const Service& t2 = *root.Services.at("urn:T2");
  EXPECT_EQ(t2.Device, &root.Device.Devices[1]);
  EXPECT_EQ(t2.Device->root, &root);
  EXPECT_EQ(t2.ServiceID, "id");
  EXPECT_EQ(t2.EventSubURL, "/ev");
  EXPECT_EQ(t2.SCPDUrl, "/s.xml");
  EXPECT_NE(root.Services.at("urn:T3")->Device->root, &root);

  ASSERT_EQ(t2.Actions.size(), 2u);
  const Action& twice = t2.Actions.at("Twice");
  ASSERT_EQ(twice.Arguments.size(), 1u);
  EXPECT_EQ(twice.Arguments[0].Name, "Second");  // the later action of that name

  const Action& all = t2.Actions.at("GetAll");
  ASSERT_EQ(all.Arguments.size(), 4u);
  ASSERT_EQ(all.ArgumentMap.size(), 3u);
  EXPECT_EQ(all.ArgumentMap.at("NewDup"), &all.Arguments[2]);
  ASSERT_NE(all.ArgumentMap.at("NewA")->StateVariable, nullptr);
  EXPECT_EQ(all.ArgumentMap.at("NewA")->StateVariable->DataType, "ui4");  // the later "A"
  EXPECT_EQ(all.ArgumentMap.at("NewA")->StateVariable, &t2.StateVariables[2]);
  EXPECT_EQ(all.ArgumentMap.at("NewDup")->StateVariable->DataType, "ui2");
  EXPECT_EQ(all.ArgumentMap.at("NewGone")->StateVariable, nullptr);
  EXPECT_EQ(all.ArgumentMap.at("NewGone")->RelatedStateVariable, "Nope");
  ASSERT_EQ(t2.StateVariables.size(), 3u);
  EXPECT_EQ(t2.StateVariables[0].DefaultValue, "d");

  const Service& t5 = *root.Services.at(" urn:T5 ");
  EXPECT_TRUE(t5.Actions.empty());
  EXPECT_EQ(t5.StateVariables.size(), 1u);
}

TEST_F(DescriptionTest, RequestsInWalkOrderWithPlainConcatenation) {
  ServePrecedenceRouter("/");
  std::string base = sim_.BaseURL() + "/";
  auto root = LoadServices(net::HttpClient(), base);
  ASSERT_TRUE(root) << root.error().message;
  // An SCPD that several services name, in either description, is fetched
  // once per load.
  const std::vector<std::string> once = {"//igddesc.xml", "//s.xml", "//empty.xml", "//tr64desc.xml"};
  EXPECT_EQ(RequestedPaths(), once);
  // Calls go to the base URL and the control URL, concatenated alike.
  auto req = createCallHTTPRequest(base, (*root)->Services.at("urn:T4")->Actions.at("GetAll"), std::nullopt);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->url, base + "/igd/t4");
  for (const auto& r : sim_.Requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Header("Authorization"), "");
  }
  sim_.ClearRequests();
  ASSERT_TRUE(LoadServices(net::HttpClient(), base));  // nothing is kept from one load to the next
  EXPECT_EQ(RequestedPaths(), once);
}

// SCPDs fetched several at once: the same model and requests as one at a
// time, and a failing SCPD fails the load alike.
TEST_F(DescriptionTest, ScpdsAtOnceAsOneAtATime) {
  ServePrecedenceRouter();
  const auto load = [&](std::size_t at_once) {
    sim_.ClearRequests();
    auto root = LoadServices(net::HttpClient(), sim_.BaseURL(), {}, at_once);
    std::vector<std::string> paths = RequestedPaths();
    std::sort(paths.begin(), paths.end());
    return std::pair{std::move(root), paths};
  };
  auto [one, one_paths] = load(1);
  ASSERT_TRUE(one) << one.error().message;
  auto [four, four_paths] = load(4);
  ASSERT_TRUE(four) << four.error().message;
  EXPECT_EQ(four_paths, one_paths);
  ASSERT_EQ((*four)->Services.size(), (*one)->Services.size());
  for (const auto& [type, service] : (*one)->Services) {
    ASSERT_TRUE((*four)->Services.contains(type)) << type;
    EXPECT_EQ((*four)->Services.at(type)->Actions.size(), service->Actions.size()) << type;
  }
  Serve("/s.xml", kScpdWithoutActions, 500);
  auto failed = load(4).first;
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message, HasSubstr("/s.xml\": 500 Internal Server Error"));
}

TEST_F(DescriptionTest, Failures) {
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    int status;
    const char* want;
  } cases[] = {
      {"gateway 404 empty", "/igddesc.xml", "", 404, "/igddesc.xml\": 404 Not Found"},
      {"tr64 html page", "/tr64desc.xml", "<html><body><p>Not found</body></html>", 404,
       "/tr64desc.xml\": 404 Not Found"},
      {"gateway 200 empty", "/igddesc.xml", "", 200, "XML syntax error on line 1: no element found"},
      {"tr64 html page with 200", "/tr64desc.xml", "<html><body><p>Not found</body></html>", 200, "mismatched tag"},
      {"tr64 well-formed with 503", "/tr64desc.xml", "<root><device/></root>", 503,
       "/tr64desc.xml\": 503 Service Unavailable"},
      {"scpd well-formed with 500", "/s.xml", kScpdWithoutActions, 500, "/s.xml\": 500 Internal Server Error"},
      {"scpd above 8 MiB", "/s.xml", "<scpd>" + std::string(8 << 20, ' ') + "</scpd>", 200,
       "/s.xml\": answer body larger than 8 MiB"},
      {"scpd truncated", "/s.xml", std::string(kScpd).substr(0, 200), 200, "XML syntax error"},
      {"scpd not utf-8", "/s.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><scpd/>", 200,
       "unsupported encoding \"ISO-8859-1\""},
      {"devices nested without end", "/igddesc.xml", NestedDevices(100000), 200,
       "embedded devices nested deeper than 32 levels"},
  };
  for (const auto& c : cases) {
    sim_.ClearCustomAnswers();
    ServePrecedenceRouter();
    Serve(c.path, c.body, c.status);
    sim_.ClearRequests();
    auto root = LoadServices(net::HttpClient(), sim_.BaseURL());
    ASSERT_FALSE(root) << c.name;
    EXPECT_THAT(root.error().message, HasSubstr(c.want)) << c.name;
    if (c.path == "/igddesc.xml") {
      EXPECT_EQ(RequestedPaths(), std::vector<std::string>{"/igddesc.xml"}) << c.name;
    }
  }
}

// A description that is refused once, even as a well-formed page, fails
// that load; the next load, the fault over, has every service.
TEST_F(DescriptionTest, RefusedDescriptionFailsTheLoadUntilServedAgain) {
  ServePrecedenceRouter();
  Serve("/tr64desc.xml", "<root><device><serviceList/></device></root>", 503);
  auto refused = LoadServices(net::HttpClient(), sim_.BaseURL());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Get \"" + sim_.BaseURL() + "/tr64desc.xml\": 503 Service Unavailable");

  sim_.ClearCustomAnswers();
  ServePrecedenceRouter();
  auto root = LoadServices(net::HttpClient(), sim_.BaseURL());
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_EQ((*root)->Services.count("urn:T3"), 1u);

  // Any 2xx is an answer.
  Serve("/igddesc.xml", Description("", ""), 203);
  root = LoadServices(net::HttpClient(), sim_.BaseURL());
  ASSERT_TRUE(root) << root.error().message;
}

TEST_F(DescriptionTest, TransportErrorIsReturned) {
  std::string base = sim_.BaseURL();
  sim_.Stop();
  auto root = LoadServices(net::HttpClient(), base);
  ASSERT_FALSE(root);
  EXPECT_THAT(root.error().message, StartsWith("Get \"" + base + "/igddesc.xml\": "));
}

TEST_F(DescriptionTest, SimulatedRouterLoads) {
  auto root = LoadServices(net::HttpClient(), sim_.BaseURL());
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_GT((*root)->Services.size(), 5u);
  std::size_t actions = 0, get_only = 0;
  for (const auto& [type, s] : (*root)->Services) {
    EXPECT_EQ(s->ControlURL, sim_.ControlPath(type)) << type;
    for (const auto& [name, a] : s->Actions) {
      ++actions;
      get_only += a.IsGetOnly();
      for (const Argument& arg : a.Arguments) EXPECT_NE(arg.StateVariable, nullptr) << type << " " << name;
    }
  }
  EXPECT_GT(actions, 20u);
  EXPECT_GT(get_only, 5u);
}

TEST_F(DescriptionTest, RadiosSharingAnScpdKeepTheirOwnControlUrls) {
  auto root = LoadServices(net::HttpClient(), sim_.BaseURL());
  ASSERT_TRUE(root) << root.error().message;
  std::map<std::string, int> gets;
  for (const auto& r : sim_.Requests()) ++gets[r.path];
  for (const auto& [path, n] : gets) EXPECT_EQ(n, 1) << path;

  std::set<std::string> controls;
  const Service* first = nullptr;
  for (int n = 1; n <= 3; ++n) {
    const std::string type = "urn:dslforum-org:service:WLANConfiguration:" + std::to_string(n);
    const Service& s = *(*root)->Services.at(type);
    EXPECT_EQ(s.ControlURL, sim_.ControlPath(type));
    controls.insert(s.ControlURL);
    if (!first) first = &s;
    EXPECT_EQ(s.SCPDUrl, first->SCPDUrl);
    ASSERT_EQ(s.Actions.size(), first->Actions.size());
    // Each service links its own copy of the document.
    for (const auto& [name, a] : s.Actions) {
      EXPECT_EQ(a.service, &s) << type << " " << name;
      for (const Argument& arg : a.Arguments) {
        EXPECT_EQ(a.ArgumentMap.at(arg.Name)->StateVariable, arg.StateVariable);
        ASSERT_NE(arg.StateVariable, nullptr) << type << " " << name;
        EXPECT_GE(arg.StateVariable, s.StateVariables.data());
        EXPECT_LT(arg.StateVariable, s.StateVariables.data() + s.StateVariables.size());
      }
    }
  }
  EXPECT_EQ(controls.size(), 3u);
  EXPECT_EQ(gets.at(first->SCPDUrl), 1);
}

}  // namespace
}  // namespace zavrik_upnp
