#include "exporter/targets_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "exporter/mode_harness.h"
#include "exporter/probe_targets.h"
#include "exporter/startup.h"

namespace exporter {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The two names differ, so a test notices if one falls into the other's field. The description
// names are left at what TargetDefaults itself supplies.
const TargetDefaults kDefaults{"metrics.json", "metrics-lua.json"};

// The returned lookup owns its map, so it stays usable after the caller's temporary is gone. A
// variable set to an empty string is found and returned as empty; nullopt means only that the name
// is not in the map.
EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

util::Expected<std::vector<TargetConfig>> Decode(const std::string& json, std::map<std::string, std::string> env = {}) {
  return DecodeTargets(json, Env(std::move(env)), kDefaults);
}

TEST(TargetsFile, DecodesEveryFieldInFileOrder) {
  ScratchDir dir;
  const std::string secret = dir.path() + "/attic";
  // The temporary stream closes at the end of this statement, so the text is on disk before Decode
  // opens the file. Both characters of "\r\n" count as the one line end that is removed.
  std::ofstream(secret) << "attic-secret\r\n";
  // The raw string is closed and reopened to splice in the path of the secret file. Between them
  // the three targets cover a password from a file, from the environment and from nowhere, keys in
  // other letter case, a key that is not known, and values that are empty, null or absent.
  auto targets = Decode(R"({"targets": {
      "repeater-attic": {"gatewayUrl": "http://192.0.2.2:49000", "gatewayLuaUrl": "http://192.0.2.2",
                         "username": "monitor", "passwordFile": ")" + secret + R"(",
                         "metricsFile": "attic.json", "luaMetricsFile": "", "nolua": true,
                         "igdDescription": "rootDesc.xml", "TR64DESCRIPTION": ""},
      "Cellar.1": {"GATEWAYURL": "https://[2001:db8::1]:49443", "gatewayluaurl": "https://cellar/",
                   "passwordEnv": "CELLAR_PW", "unknownKey": 1},
      "site-b/router:main": {"gatewayUrl": "http://admin:pw@router.example", "nolua": true,
                             "igdDescription": null}}})",
                        {{"CELLAR_PW", "from env"}});
  ASSERT_TRUE(targets) << targets.error().message;
  ASSERT_EQ(targets->size(), 3u);

  // Targets are checked by position. Sorting by name would put "Cellar.1" before "repeater-attic",
  // because capitals come first in byte order, so these indexes prove that file order is kept.
  const TargetConfig& attic = (*targets)[0];
  EXPECT_EQ(attic.name, "repeater-attic");
  EXPECT_EQ(attic.gatewayUrl, "http://192.0.2.2:49000");
  EXPECT_EQ(attic.gateway, "192.0.2.2");
  EXPECT_EQ(attic.gatewayLuaUrl, "") << "not used with nolua";
  EXPECT_EQ(attic.username, "monitor");
  EXPECT_EQ(attic.password, "attic-secret") << "one trailing line end removed";
  EXPECT_EQ(attic.metricsFile, "attic.json");
  EXPECT_EQ(attic.luaMetricsFile, "metrics-lua.json") << "empty: the exporter's own";
  EXPECT_TRUE(attic.nolua);
  EXPECT_EQ(attic.descriptions.gateway, "rootDesc.xml");
  EXPECT_EQ(attic.descriptions.tr64, "") << "empty: not loaded";

  const TargetConfig& cellar = (*targets)[1];
  EXPECT_EQ(cellar.name, "Cellar.1");
  EXPECT_EQ(cellar.gatewayUrl, "https://[2001:db8::1]:49443");
  // The gateway is the bare host: the port goes, and so do the brackets an IPv6 address needs
  // inside a URL.
  EXPECT_EQ(cellar.gateway, "2001:db8::1");
  EXPECT_EQ(cellar.gatewayLuaUrl, "https://cellar/");
  EXPECT_EQ(cellar.username, "");
  EXPECT_EQ(cellar.password, "from env");
  EXPECT_EQ(cellar.metricsFile, "metrics.json");
  // An absent nolua means false, which is why this target also has to give a gatewayLuaUrl.
  EXPECT_FALSE(cellar.nolua);

  const TargetConfig& b = (*targets)[2];
  EXPECT_EQ(b.name, "site-b/router:main");
  EXPECT_EQ(b.gateway, "router.example");
  // The "admin:pw@" in this target's URL does not fill the password field.
  EXPECT_EQ(b.password, "") << "no password source: an empty password";
  // Absent or null: the exporter's own names.
  for (const TargetConfig* t : {&cellar, &b}) {
    // For cellar both keys are absent; for b one is null and the other absent. Only an empty
    // string, as in attic's TR64DESCRIPTION, turns a description off.
    EXPECT_EQ(t->descriptions.gateway, "igddesc.xml") << t->name;
    EXPECT_EQ(t->descriptions.tr64, "tr64desc.xml") << t->name;
  }
  // Shows that absent keys take the names passed in, not fixed ones. The empty tr64 name must be
  // inherited as empty, without falling back to "tr64desc.xml".
  TargetDefaults own = kDefaults;
  own.descriptions = {"rootDesc.xml", ""};
  auto inherited = DecodeTargets(R"({"targets": {"a": {"gatewayUrl": "http://h", "nolua": true}}})", Env({}), own);
  ASSERT_TRUE(inherited) << inherited.error().message;
  EXPECT_EQ((*inherited)[0].descriptions.gateway, "rootDesc.xml");
  EXPECT_EQ((*inherited)[0].descriptions.tr64, "");

  // An empty "targets" object is valid and gives no targets, while a missing or null one is an
  // error in the table of faults below.
  auto none = Decode(R"({"targets": {}})");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
}

TEST(TargetsFile, EachFaultIsOneLineNamingIt) {
  // Members that make a target valid by themselves, so a case built on them fails only for the
  // fault it adds.
  const std::string url = R"("gatewayUrl": "http://h:49000", "nolua": true)";
  // Messages are compared whole, so a change of wording in the decoder has to be repeated here.
  // Some rows also fix an order or a limit: {"nolua": "yes"} lacks a gatewayUrl too, yet the wrong
  // type is what gets reported. A name of 129 bytes is the shortest one over the limit of 128, and
  // the message quotes just its first 32. A "Password" key is refused even when its value is
  // empty.
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {"{", "incomplete JSON at line 1, column 2"},
      {"[]", "expected object, got array"},
      {"{}", "no \"targets\" object"},
      {R"({"targets": null})", "no \"targets\" object"},
      {R"({"target": {"a": {}}})", "no \"targets\" object"},
      {R"({"targets": []})", "targets: expected object, got array"},
      {R"({"targets": {"a": null}})", "targets.a: expected object, got null"},
      {R"({"targets": {"a": {"nolua": "yes"}}})", "targets.a.nolua: expected boolean, got string"},
      {R"({"targets": {"a": {)" + url + R"(}, "a": {)" + url + R"(}}})", "targets.a is given twice"},
      {R"({"targets": {"a": {)" + url + R"(, "username": "x", "username": "y"}}})", "targets.a.username is given twice"},
      {R"({"targets": {"": {)" + url + "}}}", "a target name is empty"},
      {R"({"targets": {"attic 2": {)" + url + "}}}",
       "target name \"attic 2\": a name holds only letters, digits and \"-\", \".\", \"_\", \":\", \"/\""},
      {R"({"targets": {"a&b=c": {)" + url + "}}}",
       "target name \"a&b=c\": a name holds only letters, digits and \"-\", \".\", \"_\", \":\", \"/\""},
      {R"({"targets": {")" + std::string(129, 'n') + R"(": {)" + url + "}}}",
       "target name \"" + std::string(32, 'n') + "\"... is longer than 128 bytes"},
      {R"({"targets": {"a": {"nolua": true}}})", "target \"a\": gatewayUrl is missing"},
      {R"({"targets": {"a": {"gatewayUrl": "ftp://h", "nolua": true}}})",
       "target \"a\": invalid gatewayUrl \"ftp://h\": the scheme must be http or https"},
      {R"({"targets": {"a": {"gatewayUrl": "http:h", "nolua": true}}})",
       "target \"a\": invalid gatewayUrl \"http:h\": no host"},
      {R"({"targets": {"a": {"gatewayUrl": "http://h:x/", "nolua": true}}})",
       "target \"a\": invalid gatewayUrl \"http://h:x/\": invalid character \"x\" after host or port"},
      {R"({"targets": {"a": {"gatewayUrl": "http://h"}}})", "target \"a\": gatewayLuaUrl is missing"},
      {R"({"targets": {"a": {"gatewayUrl": "http://h", "gatewayLuaUrl": "file:///etc"}}})",
       "target \"a\": invalid gatewayLuaUrl \"file:///etc\": the scheme must be http or https"},
      {R"({"targets": {"a": {)" + url + R"(, "password": "hunter2"}}})",
       "target \"a\": a password is not written in the targets file: name a file that holds it (passwordFile) "
       "or an environment variable (passwordEnv)"},
      {R"({"targets": {"a": {)" + url + R"(, "Password": ""}}})",
       "target \"a\": a password is not written in the targets file: name a file that holds it (passwordFile) "
       "or an environment variable (passwordEnv)"},
      {R"({"targets": {"a": {)" + url + R"(, "passwordFile": "/p", "passwordEnv": "P"}}})",
       "target \"a\": passwordFile and passwordEnv are both set"},
      {R"({"targets": {"a": {)" + url + R"(, "passwordEnv": "NOT_SET"}}})",
       "target \"a\": passwordEnv: environment variable \"NOT_SET\" is not set"},
      {R"({"targets": {"a": {)" + url + R"(, "passwordFile": "/nonexistent/pw"}}})",
       "target \"a\": error reading password file: open /nonexistent/pw: No such file or directory"},
      {R"({"targets": {"a": {)" + url + R"(, "igdDescription": "", "tr64Description": ""}}})",
       "target \"a\": igdDescription and tr64Description are both empty"},
      {R"({"targets": {"a": {)" + url + R"(, "tr64Description": "x.xml?y"}}})",
       "target \"a\": invalid tr64Description \"x.xml?y\": holds a character other than letters, digits, \"-._~\" and \"/\""},
      {R"({"targets": {"a": {)" + url + R"(, "igdDescription": 1}}})", "targets.a.igdDescription: expected string, got number"},
      // The first fault in file order is the one reported.
      {R"({"targets": {"ok": {)" + url + R"(}, "b": {"nolua": true}, "c": {}}})", "target \"b\": gatewayUrl is missing"},
  };
  for (const auto& c : cases) {
    auto r = Decode(c.json);
    // The error may be read only if decoding failed. This check ends the whole test, so later rows
    // do not run after it, whereas a wrong message lets the loop go on.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message, c.error) << c.json;
  }
}

TEST(TargetsFile, NoLineShowsAPassword) {
  ScratchDir dir;
  std::ofstream(dir.path() + "/pw") << "hunter2";
  // Every input must fail, or there would be no message to search. The last one is refused because
  // it has neither gatewayLuaUrl nor nolua, while its password file holds the same word.
  for (const std::string& json : std::vector<std::string>{
           R"({"targets": {"a": {"gatewayUrl": "http://admin:hunter2@h:bad/", "nolua": true}}})",
           R"({"targets": {"a": {"gatewayUrl": "ftp://admin:hunter2@h", "nolua": true}}})",
           R"({"targets": {"a": {"gatewayUrl": "http://h", "gatewayLuaUrl": "http://u:hunter2@[::1"}}})",
           R"({"targets": {"a": {"gatewayUrl": "http://h", "nolua": true, "password": "hunter2"}}})",
           R"({"targets": {"a": {"gatewayUrl": "http://h", "passwordFile": ")" + dir.path() + R"(/pw"}}})",
       }) {
    auto r = Decode(json);
    ASSERT_FALSE(r) << json;
    EXPECT_THAT(r.error().message, Not(HasSubstr("hunter2"))) << json;
  }
}

TEST(TargetsFile, FileErrorsNameTheFile) {
  ScratchDir dir;
  auto missing = ReadTargetsFile(dir.path() + "/none.json", Env({}), kDefaults);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "error reading targets file: open " + dir.path() +
                                         "/none.json: No such file or directory");

  const std::string path = dir.path() + "/targets.json";
  std::ofstream(path) << R"({"targets": {"a": {}}})";
  // A file that opens but does not decode gets a different prefix, "error in targets file" with
  // the path, followed by the decoder's own message.
  auto bad = ReadTargetsFile(path, Env({}), kDefaults);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "error in targets file " + path + ": target \"a\": gatewayUrl is missing");

  // Opening the stream again truncates the file, so the same path now holds only this valid text.
  std::ofstream(path) << R"({"targets": {"a": {"gatewayUrl": "http://h", "nolua": true}}})";
  auto good = ReadTargetsFile(path, Env({}), kDefaults);
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->size(), 1u);
}

// A definitions file with a single metric, which the start-up tests write as metrics.json for the
// main router.
constexpr char kUptime[] = R"([{"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo",
  "result":"UpTime","promDesc":{"fqName":"zavrik_uptime_seconds","help":"up"},"promType":"CounterValue"}])";

// Start-up with a targets file in a scratch working directory; the modes
// only record that they ran.
struct StartOutcome {
  int status;
  // An empty mode means that no runner was called.
  std::string mode, out, err;
};

// Runs start-up once with the given arguments, after putting the program name in front. The
// environment is empty, so the result does not depend on the machine. If inspect is given, it is
// called in serve mode only.
StartOutcome Start(std::vector<std::string> args, const std::function<void(Program&)>& inspect = nullptr) {
  args.insert(args.begin(), "zavrik_exporter");
  std::string mode;
  // The comma operator records the mode first and then returns 0 as the runner's status. The
  // runners capture locals of Start by reference, so they must not be used after it returns.
  ModeRunners modes{[&](const Program&) { return mode = "test", 0; },
                    [&](const Program&) { return mode = "testLua", 0; },
                    [&](Program&) { return mode = "collect", 0; },
                    [&](Program& p) {
                      // A failed ASSERT inside inspect returns from that callback alone, so the
                      // mode is still recorded as "serve" afterwards.
                      if (inspect) inspect(p);
                      return mode = "serve", 0;
                    }};
  StartOutcome outcome{};
  ModeOutput o = RunCaptured([&](const Console& console) {
    // The Program lives only inside this lambda. Whatever inspect looks at is gone once Start
    // returns, so checks on it belong in the callback.
    Program program(console);
    return RunProgram(program, args, Env({}), modes);
  });
  return {o.status, mode, o.out, o.err};
}

TEST(TargetsFileAtStart, ErrorsStopServeModeWithOneLineAndStatus2) {
  ScratchDir dir(true);
  std::ofstream("metrics.json") << kUptime;
  // Well-formed JSON whose metric name holds a space, so the file loads and the fault appears only
  // when the descriptor is checked.
  std::ofstream("other.json") << R"([{"promDesc":{"fqName":"bad name","help":"h"}}])";
  // The text stops inside the metricsFile string; each file below adds its own name and the
  // closing brackets.
  const std::string target = R"({"targets": {"a": {"gatewayUrl": "http://h", "nolua": true, "metricsFile": ")";
  std::ofstream("nofile.json") << target << R"(nope.json"}}})";
  std::ofstream("baddef.json") << target << R"(other.json"}}})";
  // The rows fail at successive stages: opening the targets file, opening a target's metric file,
  // and checking the definitions in it. Standard error is compared whole, including its final
  // newline, so a second line would fail the test.
  const struct {
    std::string file, err;
  } cases[] = {
      {"missing.json", "error reading targets file: open missing.json: No such file or directory\n"},
      {"nofile.json",
       "error in targets file nofile.json: target \"a\": error reading metric file: open nope.json: No such file or "
       "directory\n"},
      {"baddef.json", "error in targets file baddef.json: target \"a\": descriptor Desc{fqName: \"bad name\", help: "
                      "\"h\", constLabels: {}, variableLabels: {}} is invalid: \"bad name\" is not a valid metric "
                      "name\n"},
  };
  for (const auto& c : cases) {
    // This test writes no metrics-lua.json and passes -nolua; the other start-up test leaves the
    // flag out and does write that file.
    StartOutcome r = Start({"-nolua", "-targets-file", c.file});
    EXPECT_EQ(r.status, 2) << c.file;
    EXPECT_EQ(r.mode, "") << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_EQ(r.err, c.err);
  }
  // The diagnostic modes do not read it.
  for (const char* mode : {"-collect", "-test", "-testLua"}) {
    // The same missing file gives status 2 in serve mode, so status 0 and an empty standard error
    // show that it was not opened.
    StartOutcome r = Start({"-nolua", "-targets-file", "missing.json", mode});
    EXPECT_EQ(r.status, 0) << mode;
    // Skipping the dash turns "-testLua" into "testLua", the word its runner records.
    EXPECT_EQ(r.mode, std::string(mode + 1)) << mode;
    EXPECT_EQ(r.err, "") << mode;
  }
}

TEST(TargetsFileAtStart, EachTargetGetsAStateOfItsOwnAndSharesDefinitions) {
  ScratchDir dir(true);
  std::ofstream("metrics.json") << kUptime;
  std::ofstream("metrics-lua.json") << R"({"labelRenames":[],"metrics":[]})";
  std::ofstream("other.json") << "[]";
  // Target a names no metricsFile and so falls back to the main router's files, while b and c name
  // the same other file. That gives one case of sharing with the main router and one of sharing
  // between targets.
  std::ofstream("targets.json") << R"({"targets": {
      "a": {"gatewayUrl": "http://a:49000", "gatewayLuaUrl": "http://a", "username": "ua"},
      "b": {"gatewayUrl": "http://b:49000", "nolua": true, "metricsFile": "other.json"},
      "c": {"gatewayUrl": "http://c:49000", "nolua": true, "metricsFile": "other.json"}}})";
  // Set by the callback and checked at the end. Without it, a start-up that never reached serve
  // mode would skip the checks inside unnoticed.
  bool inspected = false;
  // The main username differs from a's "ua", so the credentials check below can tell whose name
  // was used.
  StartOutcome r = Start({"-targets-file", "targets.json", "-username", "main"}, [&](Program& p) {
    inspected = true;
    // The pointer has to be tested before the lines below go through it.
    ASSERT_NE(p.targets, nullptr);
    ASSERT_EQ(p.targets->all().size(), 3u);
    const ZavrikCollector& a = *p.targets->Find("a")->collector;
    const ZavrikCollector& b = *p.targets->Find("b")->collector;
    const ZavrikCollector& c = *p.targets->Find("c")->collector;
    EXPECT_EQ(p.targets->Find("d"), nullptr);
    EXPECT_EQ(a.URL(), "http://a:49000");
    EXPECT_EQ(a.Gateway(), "a");
    ASSERT_NE(a.LuaSession(), nullptr);
    // Compares the session objects themselves: target a must not log in through the main router's
    // session.
    EXPECT_NE(a.LuaSession(), p.luaSession);
    EXPECT_EQ(a.LuaSession()->BaseURL, "http://a");
    EXPECT_EQ(a.LuaSession()->Credentials->Username, "ua");
    EXPECT_EQ(b.LuaSession(), nullptr);
    // The main router's definitions, and one copy of other.json for both.
    EXPECT_EQ(a.Definitions()->metrics, p.metrics);
    EXPECT_EQ(a.Definitions()->luaMetrics, p.luaMetrics);
    EXPECT_EQ(a.Definitions()->labelRenames, p.labelRenames);
    EXPECT_NE(b.Definitions()->metrics, p.metrics);
    // Both targets name other.json, so they must end up with the same loaded definitions, not two
    // equal copies.
    EXPECT_EQ(b.Definitions()->metrics, c.Definitions()->metrics);
    // Counters of their own.
    EXPECT_NE(a.counters().collectErrors, p.counters.collectErrors);
    // Counters must differ between targets as well as from the main router's, or errors of one
    // device would be counted for another.
    EXPECT_NE(a.counters().collectErrors, b.counters().collectErrors);
    EXPECT_NE(p.targets->Find("a")->collector, p.collector);
  });
  EXPECT_TRUE(inspected);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace exporter
