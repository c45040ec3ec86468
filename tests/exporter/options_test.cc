/*
 * Pins down how ParseOptions turns command line arguments and environment variables into one
 * outcome, and compares HelpText byte for byte. Parse hands it an argument list and a FakeEnv
 * lookup, so the results do not depend on the environment of the test process. The outcome is kRun
 * with filled options, kHelp, or kError with a message. The command line is read first and an
 * error there ends the parsing; a variable then counts for an option the command line left unset,
 * and defaults fill the rest. Larger groups of rules are kept as tables of cases.
 */
#include "exporter/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace exporter {
namespace {

using Kind = OptionsOutcome::Kind;

// The closure owns the map, so the lookup stays valid after this call. A name not in it gives
// nullopt and one set to an empty string gives that string, a difference the tests depend on:
// empty turns a switch on, absent leaves the default.
EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The list holds the options alone, without the program name.
OptionsOutcome Parse(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  return ParseOptions(args, FakeEnv(std::move(env)));
}

TEST(HelpText, ByteExact) {
  // The program name appears in the usage line alone. Switches show no type word, string options
  // do, and a default is shown only where it is not empty. Neighbouring literals join, so the
  // texts for -gateway-ca-file and -gateway-concurrency are each one long line of output.
  EXPECT_EQ(HelpText("./zavrik_exporter"),
            "Usage of ./zavrik_exporter:\n"
            "  -collect\n"
            "    \tprint configured metrics to stdout and exit\n"
            "  -gateway-luaurl string\n"
            "    \tThe URL of the Zavrik UI (default \"http://zavrik.home.arpa\")\n"
            "  -gateway-url string\n"
            "    \tThe URL of the Zavrik (default \"http://zavrik.home.arpa:49000\")\n"
            "  -json-out string\n"
            "    \tstore metrics also to JSON file when running test\n"
            "  -listen-address string\n"
            "    \tThe address to listen on for HTTP requests. (default \"127.0.0.1:9042\")\n"
            "  -lua-metrics-file string\n"
            "    \tThe JSON file with the lua metric definitions. (default \"metrics-lua.json\")\n"
            "  -metrics-file string\n"
            "    \tThe JSON file with the metric definitions. (default \"metrics.json\")\n"
            "  -nolua\n"
            "    \tdisable collecting lua metrics\n"
            "  -password string\n"
            "    \tThe password for the Zavrik UPnP service\n"
            "  -test\n"
            "    \tprint all available metrics to stdout\n"
            "  -testLua\n"
            "    \tread luaTest.json file make all contained calls and dump results\n"
            "  -username string\n"
            "    \tThe user for the Zavrik UPnP service\n"
            // Later options follow the original twelve, in name order.
            "  -gateway-ca-file string\n"
            "    \tThe PEM file with the certificates to verify the Zavrik's https certificate against (instead "
            "of the system's)\n"
            "  -gateway-concurrency string\n"
            "    \tThe most requests sent to the Zavrik at once while loading its descriptions and the results not "
            "cached yet (1: one after another) (default \"8\")\n"
            "  -igd-description string\n"
            "    \tThe gateway (UPnP IGD) description file below -gateway-url; empty: none (default \"igddesc.xml\")\n"
            "  -password-file string\n"
            "    \tThe file with the password for the Zavrik UPnP service (instead of -password)\n"
            "  -targets-file string\n"
            "    \tThe JSON file naming the routers served at /probe?target=NAME\n"
            "  -tr64-description string\n"
            "    \tThe TR-064 description file below -gateway-url; empty: none (default \"tr64desc.xml\")\n"
            "  -version\n"
            "    \tprint the version, revision and compiler and exit\n"
            "  -web-config-file string\n"
            "    \tThe web configuration file (YAML) with TLS and basic authentication for /metrics\n");
}

TEST(ParseOptions, Defaults) {
  OptionsOutcome r = Parse({});
  ASSERT_EQ(r.kind, Kind::kRun);
  const Options& o = r.options;
  EXPECT_FALSE(o.flagTest || o.flagLuaTest || o.flagCollect || o.flagDisableLua);
  EXPECT_EQ(o.flagJSONOut, "");
  EXPECT_EQ(o.flagAddr, "127.0.0.1:9042");
  EXPECT_EQ(o.flagMetricsFile, "metrics.json");
  EXPECT_EQ(o.flagLuaMetricsFile, "metrics-lua.json");
  EXPECT_EQ(o.flagGatewayURL, "http://zavrik.home.arpa:49000");
  EXPECT_EQ(o.flagGatewayLuaURL, "http://zavrik.home.arpa");
  EXPECT_EQ(o.flagUsername, "");
  EXPECT_EQ(o.flagPassword, "");
  EXPECT_EQ(o.flagIgdDescription, "igddesc.xml");
  EXPECT_EQ(o.flagTr64Description, "tr64desc.xml");
}

TEST(ParseOptions, VersionIsACommandLineSwitchOnly) {
  EXPECT_TRUE(Parse({"-version"}).options.flagVersion);
  EXPECT_TRUE(Parse({"--version=true"}).options.flagVersion);
  EXPECT_FALSE(Parse({"-version=0"}).options.flagVersion);
  // A VERSION variable, common in container images, is no option.
  for (const char* value : {"", "1", "true", "no"}) {
    OptionsOutcome r = Parse({}, {{"VERSION", value}});
    // For a switch that is read from the environment, a value of no would be an error; kRun shows
    // that VERSION is not looked at.
    EXPECT_EQ(r.kind, Kind::kRun) << value;
    EXPECT_FALSE(r.options.flagVersion) << value;
  }
}

TEST(ParseOptions, TargetsFileFromCommandLineOrEnvironment) {
  EXPECT_EQ(Parse({}).options.flagTargetsFile, "");
  EXPECT_EQ(Parse({"-targets-file", "t.json"}).options.flagTargetsFile, "t.json");
  EXPECT_EQ(Parse({}, {{"TARGETS_FILE", "/etc/t.json"}}).options.flagTargetsFile, "/etc/t.json");
  EXPECT_EQ(Parse({"--targets-file=a.json"}, {{"TARGETS_FILE", "b.json"}}).options.flagTargetsFile, "a.json");
}

TEST(ParseOptions, HelpNames) {
  for (const char* arg : {"-h", "--h", "-help", "--help", "-help=1", "-h=x"}) {
    // Help ends the parsing at once: the undefined option after it raises no error, and a value
    // such as the x in -h=x is ignored.
    OptionsOutcome r = Parse({arg, "-undefined"});
    EXPECT_EQ(r.kind, Kind::kHelp) << arg;
    EXPECT_EQ(r.message, "") << arg;
  }
}

// An unknown option or one without its argument is named with one dash even when two were typed
// (--nosuch=1 gives -nosuch), while a bad flag syntax message repeats the argument as typed, with
// passwords masked. For a password option all that follows its = is masked; in a URL just the part
// between the user name and the @.
TEST(ParseOptions, Errors) {
  struct Case {
    std::vector<std::string> args;
    // Where a row fills both args and env, it tests either the order of reading or a rule on the
    // merged result, such as a password from one side and a password file from the other.
    std::map<std::string, std::string> env;
    // Compared whole. A bad switch value from the environment is reported under the option's name
    // (nolua), not the variable's (NOLUA).
    const char* message;
  } cases[] = {
      {{"-x"}, {}, "flag provided but not defined: -x"},
      {{"--nosuch=1"}, {}, "flag provided but not defined: -nosuch"},
      {{"-Test"}, {}, "flag provided but not defined: -Test"},
      {{"---test"}, {}, "bad flag syntax: ---test"},
      {{"-=x"}, {}, "bad flag syntax: -=x"},
      {{"--=x"}, {}, "bad flag syntax: --=x"},
      // However the name is led in, a password or a URL's password stays hidden.
      {{"---password=hunter2"}, {}, "bad flag syntax: ---password=xxxxx"},
      {{"-=password=hunter2"}, {}, "bad flag syntax: -=password=xxxxx"},
      {{"--=-password=hunter2=x"}, {}, "bad flag syntax: --=-password=xxxxx"},
      {{"-==PASSWORD=hunter2"}, {}, "bad flag syntax: -==PASSWORD=xxxxx"},
      {{"---gateway-url=http://admin:hunter2@h"}, {}, "bad flag syntax: ---gateway-url=http://admin:xxxxx@h"},
      {{"-=gateway-luaurl=http:/admin:hunter2@h"}, {}, "bad flag syntax: -=gateway-luaurl=http:/admin:xxxxx@h"},
      {{"-=password"}, {}, "bad flag syntax: -=password"},
      {{"-metrics-file"}, {}, "flag needs an argument: -metrics-file"},
      {{"-nolua", "--password"}, {}, "flag needs an argument: -password"},
      {{"-nolua=yes"}, {}, "invalid boolean value \"yes\" for -nolua: parse error"},
      {{"-test="}, {}, "invalid boolean value \"\" for -test: parse error"},
      {{"-collect=\"\t\""}, {}, "invalid boolean value \"\\\"\\t\\\"\" for -collect: parse error"},
      {{}, {{"NOLUA", "no"}}, "invalid boolean value \"no\" for environment variable nolua: parse error"},
      {{}, {{"TESTLUA", "2"}}, "invalid boolean value \"2\" for environment variable testLua: parse error"},
      // An error on the command line comes before any variable is read.
      {{"-y"}, {{"NOLUA", "no"}}, "flag provided but not defined: -y"},
      // The password comes from one place only, wherever each is set.
      {{"-password=p", "-password-file=f"}, {}, "-password and -password-file cannot both be set"},
      {{"-password-file=f"}, {{"PASSWORD", "p"}}, "-password and -password-file cannot both be set"},
      {{"-password=p"}, {{"PASSWORD_FILE", "f"}}, "-password and -password-file cannot both be set"},
      // A description name is a path below the gateway URL, nothing more.
      {{"-igd-description=/etc/passwd"}, {}, "invalid value \"/etc/passwd\" for -igd-description: begins with \"/\": it is a path below the gateway URL"},
      {{}, {{"TR64_DESCRIPTION", "../x.xml"}}, "invalid value \"../x.xml\" for -tr64-description: has an empty, \".\" or \"..\" segment"},
      {{"-igd-description="}, {{"TR64_DESCRIPTION", ""}}, "-igd-description and -tr64-description cannot both be empty"},
      {{"-gateway-concurrency=0"}, {}, "invalid value \"0\" for -gateway-concurrency: a whole number from 1 to 32 is expected"},
      {{}, {{"GATEWAY_CONCURRENCY", "33"}}, "invalid value \"33\" for -gateway-concurrency: a whole number from 1 to 32 is expected"},
  };
  // The rows for -gateway-concurrency stand just outside its range of 1 to 32, at 0 and 33. Option
  // names are matched in exact case, so -Test is unknown though -test exists.
  for (const Case& c : cases) {
    OptionsOutcome r = Parse(c.args, c.env);
    EXPECT_EQ(r.kind, Kind::kError) << c.message;
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(ParseOptions, SwitchSpellings) {
  struct Case {
    const char* spelling;
    bool on;
  } cases[] = {{"1", true},  {"t", true},  {"T", true},  {"TRUE", true},  {"true", true},  {"True", true},
               {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false}};
  for (const Case& c : cases) {
    // The switch is turned on first, so an off spelling has to undo it: -test=1 -test=f ends with
    // false, which the default alone could not show.
    OptionsOutcome cmd = Parse({"-test=1", std::string("-test=") + c.spelling});
    ASSERT_EQ(cmd.kind, Kind::kRun) << c.spelling;
    EXPECT_EQ(cmd.options.flagTest, c.on) << c.spelling;
    // Here off is also the default; for those spellings the accepted parse is the proof that the
    // value was understood.
    OptionsOutcome env = Parse({}, {{"TEST", c.spelling}});
    ASSERT_EQ(env.kind, Kind::kRun) << c.spelling;
    EXPECT_EQ(env.options.flagTest, c.on) << c.spelling;
  }
  // Near misses: mixed case, a leading space and a leading zero are refused rather than trimmed or
  // read as numbers.
  for (const char* bad : {"yes", "on", "tRUE", " true", "01"}) {
    EXPECT_EQ(Parse({std::string("-test=") + bad}).kind, Kind::kError) << bad;
    EXPECT_EQ(Parse({}, {{"TEST", bad}}).kind, Kind::kError) << bad;
  }
}

TEST(ParseOptions, ValueForms) {
  struct Case {
    std::vector<std::string> args;
    // Only the first = splits, so --metrics-file=a=b yields a=b. Nothing after the = yields an
    // empty value, which is not the same as a missing argument.
    std::string metricsFile;
  } cases[] = {
      {{"-metrics-file", "a.json"}, "a.json"},
      {{"--metrics-file", "a.json"}, "a.json"},
      {{"-metrics-file=a.json"}, "a.json"},
      {{"--metrics-file=a=b"}, "a=b"},
      {{"-metrics-file="}, ""},
      // The next argument is taken even when it looks like an option.
      {{"-metrics-file", "-nolua"}, "-nolua"},
      // Last one wins.
      {{"-metrics-file", "a", "-metrics-file=b"}, "b"},
  };
  for (const Case& c : cases) {
    OptionsOutcome r = Parse(c.args);
    ASSERT_EQ(r.kind, Kind::kRun) << c.args[0];
    EXPECT_EQ(r.options.flagMetricsFile, c.metricsFile) << c.args[0];
    // In the row where -nolua is taken as the file name, it must not switch Lua off as well.
    EXPECT_FALSE(r.options.flagDisableLua);
  }
}

TEST(ParseOptions, EndOfOptions) {
  // Three things end the options: --, a lone - and the first word without a dash. Arguments after
  // that point are ignored without an error.
  struct Case {
    std::vector<std::string> args;
    // What was read before the end: for -nolua stray -test, nolua is true and test stays false.
    bool test, nolua;
  } cases[] = {
      {{"--", "-test"}, false, false},
      {{"-nolua", "--", "-test"}, false, true},
      {{"-nolua", "stray", "-test"}, false, true},
      {{"-", "-test"}, false, false},
      // A switch never takes the next argument: "0" ends the options.
      {{"-nolua", "0", "-test"}, false, true},
      {{"-nolua=0", "-test"}, true, false},
      // Nothing after the end is looked at, not even undefined names.
      {{"-test", "x", "-undefined", "---bad"}, true, false},
  };
  for (const Case& c : cases) {
    OptionsOutcome r = Parse(c.args);
    ASSERT_EQ(r.kind, Kind::kRun) << ::testing::PrintToString(c.args);
    // With -nolua 0 -test the switch -test stays off because 0 is a stray word, while -nolua=0
    // keeps the value attached and reading goes on to -test.
    EXPECT_EQ(r.options.flagTest, c.test) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.options.flagDisableLua, c.nolua) << ::testing::PrintToString(c.args);
  }
}

// One parse mixes all three sources. NOLUA holds a text that is no boolean, and the parse still
// succeeds, because the variable is not read once the command line has set the option.
TEST(ParseOptions, Precedence) {
  // Command line over environment over default.
  OptionsOutcome r = Parse({"-listen-address=:1", "-nolua=false"},
                           {{"LISTEN_ADDRESS", ":2"},
                            {"NOLUA", "not read"},
                            {"METRICS_FILE", "env.json"},
                            {"GATEWAY_URL", "http://env"},
                            {"GATEWAY_LUAURL", "http://envui"},
                            {"LUA_METRICS_FILE", ""},
                            {"JSON_OUT", "out.json"},
                            {"USERNAME", "u"},
                            {"PASSWORD", "p"},
                            {"COLLECT", ""},
                            {"testLua", "true"}});
  ASSERT_EQ(r.kind, Kind::kRun) << r.message;
  const Options& o = r.options;
  EXPECT_EQ(o.flagAddr, ":1");
  EXPECT_FALSE(o.flagDisableLua);
  EXPECT_EQ(o.flagMetricsFile, "env.json");
  EXPECT_EQ(o.flagGatewayURL, "http://env");
  EXPECT_EQ(o.flagGatewayLuaURL, "http://envui");
  // A variable that is set but empty replaces the default metrics-lua.json; for a string option
  // empty is a value like others.
  EXPECT_EQ(o.flagLuaMetricsFile, "");
  EXPECT_EQ(o.flagJSONOut, "out.json");
  EXPECT_EQ(o.flagUsername, "u");
  EXPECT_EQ(o.flagPassword, "p");
  EXPECT_TRUE(o.flagCollect);   // empty value turns a switch on
  EXPECT_FALSE(o.flagLuaTest);  // variable names are upper case only
  EXPECT_FALSE(o.flagTest);
}

TEST(ParseOptions, AddedOptionsReadLikeTheOthers) {
  OptionsOutcome env = Parse({}, {{"GATEWAY_CA_FILE", "ca.pem"},
                                  {"PASSWORD_FILE", "/run/credentials/x/pw"},
                                  {"WEB_CONFIG_FILE", "web.yml"},
                                  {"PASSWORD", ""}});
  // An empty PASSWORD counts as no password, so it does not clash with PASSWORD_FILE; with a text
  // in it the parse would fail.
  ASSERT_EQ(env.kind, Kind::kRun) << env.message;
  EXPECT_EQ(env.options.flagGatewayCAFile, "ca.pem");
  EXPECT_EQ(env.options.flagPasswordFile, "/run/credentials/x/pw");
  EXPECT_EQ(env.options.flagWebConfigFile, "web.yml");

  OptionsOutcome cmd = Parse({"--gateway-ca-file", "a.pem", "-password-file=pw", "-web-config-file="},
                             {{"GATEWAY_CA_FILE", "b.pem"}, {"WEB_CONFIG_FILE", "web.yml"}});
  ASSERT_EQ(cmd.kind, Kind::kRun) << cmd.message;
  EXPECT_EQ(cmd.options.flagGatewayCAFile, "a.pem");
  EXPECT_EQ(cmd.options.flagPasswordFile, "pw");
  // An empty value on the command line still beats the variable, so a file named by the
  // environment can be taken back.
  EXPECT_EQ(cmd.options.flagWebConfigFile, "");
  EXPECT_EQ(Parse({"-web-config-file"}).message, "flag needs an argument: -web-config-file");

  // An empty description name (an empty variable, as a unit's
  // Environment= gives) skips that description.
  OptionsOutcome igd = Parse({"-igd-description", "rootDesc.xml"}, {{"TR64_DESCRIPTION", ""}, {"IGD_DESCRIPTION", "x"}});
  // One description may be empty as long as the other has a name; both empty is refused.
  ASSERT_EQ(igd.kind, Kind::kRun) << igd.message;
  EXPECT_EQ(igd.options.flagIgdDescription, "rootDesc.xml");
  EXPECT_EQ(igd.options.flagTr64Description, "");
}

TEST(ParseOptions, EmptyEnvironmentValueTurnsSwitchOn) {
  // An empty variable switches on, unlike an empty value on the command line (-test=), which is an
  // error.
  EXPECT_TRUE(Parse({}, {{"NOLUA", ""}}).options.flagDisableLua);
  // Being set is not enough to switch on: the text is read, so false leaves Lua collection
  // enabled.
  EXPECT_FALSE(Parse({}, {{"NOLUA", "false"}}).options.flagDisableLua);
  EXPECT_TRUE(Parse({}, {{"TESTLUA", "1"}}).options.flagLuaTest);
}

}  // namespace
}  // namespace exporter
