// Every definition of the shipped metrics.json and metrics-lua.json has its
// counterpart in the simulator: the service, action, argument and result of
// a TR-064 definition exist and answer; a Lua definition's page answers and
// its result path and key reach values.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fetch.h"
#include "router-sim/router_sim.h"
#include "router-sim/tr64_catalog.h"

namespace {

namespace json = boost::json;

// Opens the file below ZX_SOURCE_DIR. A file that cannot be opened reads as empty text, which
// fails to parse, so it is reported like malformed JSON. The caller then gets a null value and has
// to assert the kind it needs before walking it.
json::value ReadJson(const std::string& file) {
  std::ifstream in(std::string(ZX_SOURCE_DIR) + "/" + file);
  std::stringstream ss;
  ss << in.rdbuf();
  boost::system::error_code ec;
  json::value v = json::parse(ss.str(), ec);
  EXPECT_FALSE(ec) << file << ": " << ec.message();
  return v;
}

// A key as the definition files are read: exact, else ignoring case.
std::string Text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v) {
    // The lengths are compared first because strncasecmp looks at key.size() characters only and
    // would otherwise accept a longer key with the same start. There is no break, so of several
    // keys differing only in case the last one counts.
    for (const auto& kv : o) {
      if (kv.key().size() == key.size() && strncasecmp(kv.key().data(), key.data(), key.size()) == 0) v = &kv.value();
    }
  }
  // An absent key and an empty string look the same to callers, which take empty as "not set".
  if (!v) return {};
  if (v->is_string()) return std::string(v->get_string());
  // Booleans become words, so IsIndex can be compared with "true" whether the file holds a boolean
  // or a string.
  if (v->is_bool()) return v->get_bool() ? "true" : "false";
  return json::serialize(*v);
}

// Unlike Text, this matches the key exactly. A value of another kind counts as absent, so one null
// test covers both.
const json::object* Object(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

// The whole text must be consumed: "-1" and "1.5" pass, "12 kB" does not. Empty text needs its own
// test, since there strtod stops at the terminating NUL as well.
bool IsNumber(const std::string& s) {
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  return !s.empty() && *end == '\0';
}

const router_sim::ServiceDef* FindService(std::string_view type) {
  for (const router_sim::ServiceDef* s : router_sim::AllServices()) {
    if (s->type == type) return s;
  }
  return nullptr;
}

const router_sim::ActionDef* FindAction(const router_sim::ServiceDef& s, std::string_view name) {
  for (const router_sim::ActionDef& a : s.actions) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Looks up by state variable, not by argument name, because the definitions' result and labels
// name variables. The returned argument's name is what finds the text in a reply.
const router_sim::ArgDef* Output(const router_sim::ActionDef& a, std::string_view var) {
  for (const router_sim::ArgDef& arg : a.args) {
    if (!arg.in && arg.var == var) return &arg;
  }
  return nullptr;
}

// Gives each test its own simulator and client. client_ is declared after sim_ and so is destroyed
// first, while the simulator still exists.
class Shipped : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.Start()); }

  // The output texts of one call, by argument name.
  std::map<std::string, std::string> Call(const router_sim::ServiceDef& s, const router_sim::ActionDef& a,
                                          const std::string& args = {}) {
    sim_test::Fetched f = client_.Do({.method = "POST",
                                      .url = sim_.BaseURL() + s.control,
                                      .body = sim_test::SoapBody(s.type, a.name, args),
                                      .headers = {"SOAPAction: " + s.type + "#" + std::string(a.name)}});
    // This does not stop the test. After a failed call the map lacks its entries, so callers check
    // for the one they need.
    EXPECT_EQ(f.status, 200) << a.name << ": " << f.body;
    std::map<std::string, std::string> out;
    // Walks the catalog's arguments rather than the reply's elements. A declared output that the
    // reply lacks stays out of the map instead of appearing as empty text.
    for (const router_sim::ArgDef& arg : a.args) {
      std::vector<std::string> v = sim_test::XmlTexts(f.body, arg.name);
      if (!arg.in && !v.empty()) out[std::string(arg.name)] = v[0];
    }
    return out;
  }

  router_sim::RouterSim sim_;
  sim_test::Client client_;
};

// Each definition is first resolved against the catalog, then its argument is built, possibly by
// calling another action, and only then is the action itself called and its result judged. A
// failed ASSERT ends the whole test, so later definitions go unchecked in that run.
TEST_F(Shipped, EveryTr64DefinitionHasItsAction) {
  json::value file = ReadJson("metrics.json");
  ASSERT_TRUE(file.is_array());
  for (const json::value& entry : file.get_array()) {
    const json::object& m = entry.as_object();
    std::string name = Text(m, "service") + " " + Text(m, "action") + " " + Text(m, "result");
    SCOPED_TRACE(name);
    const router_sim::ServiceDef* service = FindService(Text(m, "service"));
    ASSERT_TRUE(service);
    const router_sim::ActionDef* action = FindAction(*service, Text(m, "action"));
    ASSERT_TRUE(action);
    const router_sim::ArgDef* result = Output(*action, Text(m, "result"));
    ASSERT_TRUE(result);
    if (const json::object* desc = Object(m, "promDesc")) {
      if (const json::value* labels = desc->if_contains("varLabels"); labels && labels->is_array()) {
        for (const json::value& l : labels->get_array()) {
          if (l.as_string() != "gateway") {
            EXPECT_TRUE(Output(*action, l.as_string())) << l;
          }
        }
      }
    }

    std::string args;
    if (const json::object* arg = Object(m, "actionArgument")) {
      // Value is either the literal argument or, when ProviderAction is set, the state variable to
      // read from that action's reply.
      std::string value = Text(*arg, "Value");
      if (std::string provider = Text(*arg, "ProviderAction"); !provider.empty()) {
        const router_sim::ActionDef* p = FindAction(*service, provider);
        ASSERT_TRUE(p) << provider;
        const router_sim::ArgDef* out = Output(*p, value);
        ASSERT_TRUE(out) << value;
        value = Call(*service, *p)[std::string(out->name)];
      }
      // With IsIndex the value is a count of entries, while indexes start at 0: a count of 3
      // allows 0 to 2. Only entry 0 is fetched, and a count of 0 would leave nothing to fetch.
      // IsNumber runs first because std::stoi throws on text without a number.
      if (Text(*arg, "IsIndex") == "true") {
        ASSERT_TRUE(IsNumber(value) && std::stoi(value) > 0) << "no entries to index: " << value;
        value = "0";
      }
      std::string arg_name = Text(*arg, "Name");
      bool is_input = false;
      // The argument is matched by its name here, not by its variable, and an output of the same
      // name does not count.
      for (const router_sim::ArgDef& a : action->args) is_input |= a.in && a.name == arg_name;
      EXPECT_TRUE(is_input) << arg_name;
      args = "<" + arg_name + ">" + value + "</" + arg_name + ">";
    }
    std::map<std::string, std::string> out = Call(*service, *action, args);
    // Checked before the lookup below, since operator[] would quietly insert an empty text for a
    // missing output.
    ASSERT_TRUE(out.count(std::string(result->name)));
    const std::string& text = out[std::string(result->name)];
    // A definition with okValue compares text, so equality is required. Without it a string result
    // has to read as a number to be usable as a value; results of other types are not checked
    // further.
    if (std::string ok = Text(m, "okValue"); !ok.empty()) {
      EXPECT_EQ(text, ok) << "the demo router should report the good state";
    } else if (result->type == "string") {
      EXPECT_TRUE(IsNumber(text)) << text;
    }
  }
}

// Items under path (dot-separated, "*" for every element), as the page
// client resolves them.
void Resolve(const json::value& v, const std::vector<std::string>& items, std::size_t i,
             std::vector<const json::value*>& out) {
  // The path is used up, so v itself is a match. The pointers collected lead into the parsed page,
  // which must outlive them.
  if (i == items.size()) {
    out.push_back(&v);
    return;
  }
  const std::string& p = items[i];
  // The star fans out over array elements and object members alike; on a plain value it finds
  // nothing.
  if (p == "*") {
    if (v.is_array()) for (const json::value& e : v.get_array()) Resolve(e, items, i + 1, out);
    if (v.is_object()) for (const auto& kv : v.get_object()) Resolve(kv.value(), items, i + 1, out);
  } else if (v.is_object() && v.get_object().contains(p)) {
    Resolve(v.get_object().at(p), items, i + 1, out);
  } else if (v.is_array() && IsNumber(p)) {
    // Reached only for arrays, so in an object "0" is an ordinary key. Negative indexes count from
    // the end: with 3 elements "-1" becomes 2, while "-4" becomes -1 and adds nothing.
    long idx = std::stol(p);
    long n = static_cast<long>(v.get_array().size());
    if (idx < 0) idx += n;
    if (idx >= 0 && idx < n) Resolve(v.get_array()[static_cast<std::size_t>(idx)], items, i + 1, out);
  }
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    // For the last piece dot is npos and the length is huge, which substr clips to the end of the
    // text. "a.b" gives two pieces, and empty text gives one empty piece rather than none.
    out.push_back(s.substr(start, dot - start));
    if (dot == std::string::npos) return out;
    start = dot + 1;
  }
}

TEST_F(Shipped, EveryLuaDefinitionFindsValues) {
  json::value file = ReadJson("metrics-lua.json");
  ASSERT_TRUE(file.is_object());
  // One login serves all definitions; its sid goes into each request below.
  std::string sid = sim_test::LoginWithoutPassword(client_, sim_.LuaURL());
  ASSERT_EQ(sid.size(), 16u);
  for (const json::value& entry : file.as_object().at("metrics").as_array()) {
    const json::object& m = entry.as_object();
    std::string path = Text(m, "path"), params = Text(m, "params");
    SCOPED_TRACE(path + "?" + params + " " + Text(m, "resultPath") + " / " + Text(m, "resultKey"));
    std::string method = "POST";
    // A path may carry its method in front: "GET:x" is fetched as x with GET, and a path without a
    // colon uses POST.
    if (std::size_t colon = path.find(':'); colon != std::string::npos) {
      method = path.substr(0, colon);
      path = path.substr(colon + 1);
    }
    std::string form = "sid=" + sid + (params.empty() ? "" : "&" + params);
    sim_test::Fetched f = method == "GET"
                              ? client_.Do({.url = sim_.LuaURL() + "/" + path + "?" + form})
                              : client_.Do({.method = "POST", .url = sim_.LuaURL() + "/" + path, .body = form});
    ASSERT_EQ(f.status, 200);
    boost::system::error_code ec;
    json::value page = json::parse(f.body, ec);
    ASSERT_FALSE(ec);
    std::vector<const json::value*> items;
    std::string result_path = Text(m, "resultPath");
    // Without a result path the page itself is the single item. Splitting the empty text would
    // look for a member with an empty name instead.
    if (result_path.empty()) {
      items.push_back(&page);
    } else {
      Resolve(page, Split(result_path), 0, items);
    }
    int values = 0;
    for (const json::value* item : items) {
      std::vector<const json::value*> found;
      // resultKey is a path too, resolved from each item, so one item can yield several values.
      Resolve(*item, Split(Text(m, "resultKey")), 0, found);
      for (const json::value* v : found) {
        bool numeric = v->is_number() || (v->is_string() && IsNumber(std::string(v->get_string())));
        // With okValue any value found counts, since it is compared as text; otherwise it must be
        // a number or a string that reads as one. One value among all items is enough for the
        // definition to pass.
        if (numeric || !Text(m, "okValue").empty()) ++values;
      }
    }
    EXPECT_GT(values, 0);
    if (const json::object* desc = Object(m, "promDesc")) {
      if (const json::value* labels = desc->if_contains("varLabels"); labels && labels->is_array()) {
        for (const json::value& l : labels->get_array()) {
          if (l.as_string() == "gateway") continue;  // the router's host, not an item's field
          bool seen = false;
          // One item holding the label as a direct member is enough; items may differ in their
          // fields.
          for (const json::value* item : items) seen |= item->is_object() && item->get_object().contains(l.as_string());
          EXPECT_TRUE(seen) << "label " << l;
        }
      }
    }
  }
}

}  // namespace
