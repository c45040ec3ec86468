/*
 * Tests start-up from the command line and environment to the moment a mode is chosen. Start
 * passes arguments, a made-up environment and four recording modes to RunProgram, then returns the
 * status, the mode reached and both output streams. A test can also pass a function that looks at
 * the finished Program while the collect or serve mode runs. Together the cases fix the order of
 * the checks: options come first, then password, CA file and URL syntax, then the definition
 * files, and for serve mode the web config after them. Files are found by relative name, so each
 * test runs in its own working directory.
 */
#include "exporter/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "exporter/build_info.h"
#include "metrics/registry.h"

namespace exporter {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One valid definition, deliberately small. It sets no cache time, and FillsProgramAndCollector
// relies on that to see the default of 30.
constexpr char kMetrics[] = R"([{"service":"urn:dslforum-org:service:DeviceInfo:1","action":"GetInfo",
  "result":"UpTime","promDesc":{"fqName":"zavrik_uptime_seconds","help":"up"},"promType":"CounterValue"}])";
// The smallest Lua definitions these tests use: an object, as the parser demands, with both lists
// empty.
constexpr char kLuaMetrics[] = R"({"labelRenames":[],"metrics":[]})";

// Returns the whole content of a stream that was just written to. The rewind is needed twice over:
// the position stands at the end, and C requires repositioning between writing and reading on the
// same stream.
std::string ReadAll(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

// What one run left behind, copied out of the temporary streams before they are closed, so a test
// can compare it at leisure.
struct Outcome {
  int status;
  std::string mode;  // which mode ran; empty: none
  std::string out, err;
};

// Runs start-up in a fresh working directory, with modes that only record
// that they ran and look at what start-up built.
class StartupTest : public ::testing::Test {
 protected:
  // The default definition files are relative names such as metrics.json, so the working directory
  // decides which files start-up finds. mkdtemp writes the unique name into its argument, which is
  // why the template is a writable array.
  void SetUp() override {
    char tmpl[] = "/tmp/zx_startup_XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  // Leaves the directory before deleting it. Otherwise the process would stay in a directory that
  // no longer exists, and current_path in the next SetUp would fail.
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  // Replaces any earlier content. The temporary stream is closed at the end of the statement, so
  // the file is complete before the next line runs.
  void WriteFile(const std::string& name, const std::string& content) { std::ofstream(dir_ + "/" + name) << content; }

  // Takes the arguments without the program name, which is put in front here. Without an env
  // argument start-up sees an empty environment, and inspect is called for the collect and serve
  // modes alone.
  Outcome Start(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                std::function<void(Program&)> inspect = nullptr) {
    args.insert(args.begin(), "zavrik_exporter");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Console console(out, err);
    // The environment comes from the map, so variables set on the machine running the tests have
    // no influence. A missing name gives nullopt, which keeps an unset variable distinct from one
    // set to an empty string.
    EnvLookup lookup = [&env](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    std::string mode;
    // Records the mode's name and passes its status through. The two test modes hand over no
    // Program, so inspect is skipped for them; an empty mode afterwards means that start-up ended
    // before any mode ran.
    auto ran = [&](const char* name, Program* p, int status) {
      mode = name;
      if (p != nullptr && inspect) inspect(*p);
      return status;
    };
    // Serve returns 1 where the others return 0, so an expected status of 1 shows that RunProgram
    // hands on the mode's own result.
    ModeRunners modes{
        [&](const Program&) { return ran("test", nullptr, 0); },
        [&](const Program&) { return ran("testLua", nullptr, 0); },
        [&](Program& p) { return ran("collect", &p, 0); },
        [&](Program& p) { return ran("serve", &p, 1); },
    };
    Program program(console);
    int status = RunProgram(program, args, lookup, modes);
    // The streams must be read before the fclose calls below, because a file from tmpfile is
    // deleted when it is closed.
    Outcome outcome{status, mode, ReadAll(out), ReadAll(err)};
    std::fclose(out);
    std::fclose(err);
    return outcome;
  }

  std::string dir_;
  std::filesystem::path old_cwd_;
};

// Asking for help and misusing an option both give status 2 with the help text on standard error,
// and no mode runs. In the second case --help stops the parsing, so the unknown -x after it is not
// reported.
TEST_F(StartupTest, HelpAndOptionErrors) {
  const std::string help = HelpText("zavrik_exporter");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  } cases[] = {
      {{"-h"}, {}, help},
      {{"--help", "-x"}, {}, help},
      {{"-x"}, {}, "flag provided but not defined: -x\n" + help},
      {{"-nolua=no"}, {}, "invalid boolean value \"no\" for -nolua: parse error\n" + help},
      {{}, {{"NOLUA", "no"}}, "invalid boolean value \"no\" for environment variable nolua: parse error\n" + help},
      {{"-username"}, {}, "flag needs an argument: -username\n" + help},
  };
  for (const Case& c : cases) {
    Outcome r = Start(c.args, c.env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.mode, "");
  }
}

TEST_F(StartupTest, VersionComesBeforeEverythingElse) {
  // No definition files, a broken gateway URL, other modes: only the version.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-version"}, {"-gateway-url=http://h/%zz", "--version"}, {"-test", "-collect", "-version"}}) {
    // Without -version the second set of arguments would end with an invalid URL and the third
    // would run a mode. Here each gives the version text and status 0.
    Outcome r = Start(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.mode, "");
    EXPECT_EQ(r.out, VersionText());
    EXPECT_THAT(r.out, StartsWith("zavrik_exporter, version "));
    EXPECT_EQ(r.err, "");
  }
  // Not from the environment: start-up goes on to the definition files.
  Outcome env = Start({"-nolua"}, {{"VERSION", "1"}});
  // The fresh directory has no metrics.json, so this message proves that start-up went past the
  // version check and tried to read it.
  EXPECT_THAT(env.out, StartsWith("error reading metric file: "));
}

TEST_F(StartupTest, ModesMessagesAndStatuses) {
  // The files are written before the run, and the expected output is a prefix, so a message can be
  // given in full or just as far as it matters.
  struct Case {
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string mode;
    int status;
    std::string out;  // prefix of standard output; empty: nothing
  } cases[] = {
      {{{"metrics.json", kMetrics}, {"metrics-lua.json", kLuaMetrics}}, {}, "serve", 1, ""},
      {{{"metrics.json", kMetrics}}, {"-nolua", "-collect"}, "collect", 0, ""},
      {{}, {"-gateway-url=http://h:port"}, "", 2, "invalid URL: "},
      // The URL check comes before every mode.
      {{}, {"-test", "-gateway-url=http://h/%zz"}, "", 2, "invalid URL: "},
      {{}, {"-testLua", "-gateway-url=http://h/%zz"}, "", 2, "invalid URL: "},
      // The first two modes need no definition file; the first mode on wins.
      {{}, {"-test", "-collect", "-testLua"}, "test", 0, ""},
      {{}, {"-testLua", "-collect"}, "testLua", 0, ""},
      {{}, {"-nolua"}, "", 2, "error reading metric file: open metrics.json: No such file or directory\n"},
      {{{"metrics.json", "{}"}}, {}, "", 2, "error parsing JSON: expected array, got object\n"},
      {{{"metrics.json", "[]"}}, {}, "", 2, "error reading lua metric file: open metrics-lua.json: No such file"},
      {{{"metrics.json", "[]"}, {"metrics-lua.json", "[]"}}, {}, "", 2, "error parsing lua JSON: expected object"},
      {{{"metrics.json", "[]"}, {"metrics-lua.json", R"({"labelRenames":[{"matchRegex":"a(b"}]})"}},
       {},
       "",
       2,
       "error compiling lua rename regex: missing ): a(b\n"},
      // With nolua a broken Lua file is never read.
      {{{"metrics.json", kMetrics}, {"metrics-lua.json", "broken"}}, {"-nolua"}, "serve", 1, ""},
      {{{"defs.json", kMetrics}}, {"-metrics-file=defs.json", "-nolua", "-collect"}, "collect", 0, ""},
      // Once the files are read, a base URL the client cannot speak ends
      // start-up instead of being retried for ever.
      {{{"metrics.json", kMetrics}}, {"-nolua", "-collect", "-gateway-url=ftp://h/"}, "", 2,
       "invalid URL: gateway-url \"ftp://h/\": the scheme must be http or https\n"},
      {{{"metrics.json", kMetrics}}, {"-nolua", "-gateway-url=file:///etc/passwd"}, "", 2,
       "invalid URL: gateway-url \"file:///etc/passwd\": the scheme must be http or https\n"},
      {{{"metrics.json", kMetrics}}, {"-nolua", "-collect", "-gateway-url="}, "", 2,
       "invalid URL: gateway-url \"\": the scheme must be http or https\n"},
      {{{"metrics.json", kMetrics}}, {"-nolua", "-collect", "-gateway-url=router/tr64"}, "", 2,
       "invalid URL: gateway-url \"router/tr64\": the scheme must be http or https\n"},
      {{{"metrics.json", kMetrics}}, {"-nolua", "-gateway-url=ftp://admin:hunter2@h"}, "", 2,
       "invalid URL: gateway-url \"ftp://admin:xxxxx@h\": the scheme must be http or https\n"},
      {{{"metrics.json", kMetrics}, {"metrics-lua.json", kLuaMetrics}}, {"-collect", "-gateway-luaurl=ftp://h"}, "", 2,
       "invalid URL: gateway-luaurl \"ftp://h\": the scheme must be http or https\n"},
      {{{"metrics.json", kMetrics}, {"metrics-lua.json", kLuaMetrics}}, {"-gateway-url=HTTPS://h", "-gateway-luaurl=Http://h"},
       "serve", 1, ""},
      // Without Lua the Lua URL does not matter; the files come first.
      {{{"metrics.json", kMetrics}}, {"-nolua", "-collect", "-gateway-luaurl=ftp://h"}, "collect", 0, ""},
      {{}, {"-nolua", "-gateway-url=ftp://h"}, "", 2, "error reading metric file: "},
      {{{"metrics.json", kMetrics}}, {"-gateway-url=ftp://h"}, "", 2, "error reading lua metric file: "},
      // A definition file is a regular file (the size bound: below).
      {{}, {"-nolua", "-metrics-file=/dev/zero"}, "", 2,
       "error reading metric file: open /dev/zero: not a regular file\n"},
      {{{"metrics.json", kMetrics}}, {"-lua-metrics-file=/dev/zero"}, "", 2,
       "error reading lua metric file: open /dev/zero: not a regular file\n"},
  };
  for (const Case& c : cases) {
    // Removes what the previous case may have left under the default names, since several cases
    // depend on one of the files being absent. A missing file is no error for remove. Files under
    // other names stay, which is harmless as long as no later case expects them to be missing.
    std::filesystem::remove("metrics.json");
    std::filesystem::remove("metrics-lua.json");
    for (const auto& [name, content] : c.files) WriteFile(name, content);
    Outcome r = Start(c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.mode, c.mode) << label;
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_THAT(r.out, StartsWith(c.out)) << label;
    // Any text starts with an empty prefix, so the check above would accept stray output from a
    // case that expects none.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << label;
    }
    // Errors about URLs and definition files go to standard output, so standard error stays empty
    // in each of these cases.
    EXPECT_EQ(r.err, "") << label;
  }
}

// The limit is 64 << 20 = 67108864 bytes. A file of exactly that size is read and then fails in
// the JSON parser, because it holds zero bytes. One byte more is refused while reading, and the
// two different messages show which side of the limit was hit.
TEST_F(StartupTest, DefinitionFileOfExactly64MiBIsRead) {
  // Sparse files: nothing is written to the disk.
  for (std::size_t size : {std::size_t{64} << 20, (std::size_t{64} << 20) + 1}) {
    WriteFile("metrics.json", "");
    // Growing a file this way fills it with zero bytes without writing them, which keeps the test
    // quick.
    std::filesystem::resize_file(dir_ + "/metrics.json", size);
    Outcome r = Start({"-nolua"});
    EXPECT_EQ(r.mode, "");
    EXPECT_THAT(r.out, StartsWith(size == std::size_t{64} << 20 ? "error parsing JSON: "
                                                                : "error reading metric file: read metrics.json: larger"));
  }
}

// Mixes the sources on purpose: gateway URL and user name come from the command line, password and
// Lua URL from the environment. The second run repeats the check with -nolua.
TEST_F(StartupTest, FillsProgramAndCollector) {
  WriteFile("metrics.json", kMetrics);
  WriteFile("metrics-lua.json", R"({"labelRenames":[{"matchRegex":"x","renameLabel":"y"}],
                                    "metrics":[{"path":"data.lua","cacheEntryTTL":5}]})");
  // The checks sit in a function that start-up might never call. This flag makes the test fail in
  // that case instead of passing without having checked anything.
  bool inspected = false;
  Outcome r = Start({"-gateway-url", "http://admin:pw@[fe80::1]:49000", "-username=admin"},
                    {{"PASSWORD", "pw"}, {"GATEWAY_LUAURL", "https://ui"}}, [&](Program& p) {
                      inspected = true;
                      // No listen address is given, so this is the default: reachable from the
                      // local machine alone.
                      EXPECT_EQ(p.options.flagAddr, "127.0.0.1:9042");
                      // A failed ASSERT inside the lambda leaves just the lambda, but that is
                      // enough to protect the element access on the next lines.
                      ASSERT_EQ(p.metrics->size(), 1u);
                      // The default, since kMetrics names no cache time.
                      EXPECT_EQ((*p.metrics)[0].CacheEntryTTL, 30);
                      ASSERT_NE((*p.metrics)[0].Desc, nullptr);
                      EXPECT_EQ((*p.metrics)[0].MetricType, metrics::ValueType::Counter);
                      ASSERT_NE(p.luaMetrics, nullptr);
                      ASSERT_EQ(p.luaMetrics->size(), 1u);
                      EXPECT_EQ((*p.luaMetrics)[0].LuaPage.Path, "data.lua");
                      ASSERT_NE(p.labelRenames, nullptr);
                      EXPECT_EQ(p.labelRenames->size(), 1u);
                      ASSERT_NE(p.luaSession, nullptr);
                      EXPECT_EQ(p.luaSession->BaseURL, "https://ui");
                      // The account's one place, shared by the router's clients.
                      EXPECT_EQ(p.luaSession->Credentials, p.credentials);
                      EXPECT_EQ(p.credentials->Username, "admin");
                      EXPECT_EQ(p.credentials->Password, "pw");
                      EXPECT_EQ(p.luaSession->SID, "");

                      const ZavrikCollector& c = *p.collector;
                      EXPECT_EQ(c.URL(), "http://admin:pw@[fe80::1]:49000");
                      EXPECT_EQ(c.Gateway(), "fe80::1");
                      EXPECT_EQ(c.LuaSession(), p.luaSession);
                      // Compares pointers, not contents: collector and program share one set of
                      // label renames.
                      EXPECT_EQ(c.Definitions()->labelRenames, p.labelRenames);
                      // No service description has been loaded when the mode starts; start-up
                      // itself does not contact the router.
                      EXPECT_EQ(c.GetRoot(), nullptr);
                    });
  EXPECT_TRUE(inspected);
  EXPECT_EQ(r.mode, "serve");

  // Reset for the second run, or the flag from the first would hide a callback that did not
  // happen.
  inspected = false;
  Start({"-nolua", "-collect", "-gateway-url=http:zavrik.home.arpa"}, {}, [&](Program& p) {
    inspected = true;
    EXPECT_EQ(p.collector->Gateway(), "");  // no authority
    // With -nolua the Lua side stays null throughout, although metrics-lua.json from the first run
    // is still in the directory. Code that uses these pointers has to allow for that.
    EXPECT_EQ(p.collector->LuaSession(), nullptr);
    EXPECT_EQ(p.collector->Definitions()->labelRenames, nullptr);
    EXPECT_EQ(p.luaSession, nullptr);
    EXPECT_EQ(p.luaMetrics, nullptr);
  });
  EXPECT_TRUE(inspected);
}

// Registration asks the collector for the TR-064 descriptors, so a bad
// definition is refused there.
TEST_F(StartupTest, CollectorDescribesTr064Descriptors) {
  // Two definitions may share a name if their help texts agree, as one metric can come from
  // several results. Refused are differing help texts for one name, label names that differ just
  // in case, and a label name with a hyphen.
  struct Case {
    const char* metrics;
    bool accepted;
  } cases[] = {
      {kMetrics, true},
      {R"([{"promDesc":{"fqName":"a","help":"h"}},{"promDesc":{"fqName":"a","help":"h"}}])", true},
      {R"([{"promDesc":{"fqName":"m","varLabels":["Name","name"]}}])", false},
      {R"([{"promDesc":{"fqName":"m","fixedLabels":{"bad-name":"x"}}}])", false},
      {R"([{"promDesc":{"fqName":"a","help":"one"}},{"promDesc":{"fqName":"a","help":"two"}}])", false},
  };
  for (const Case& c : cases) {
    WriteFile("metrics.json", c.metrics);
    bool registered = false;
    Start({"-nolua"}, {}, [&](Program& p) {
      // A new registry for each case, so that a name registered by one case cannot clash with the
      // same name in another.
      metrics::Registry registry;
      auto st = registry.Register(p.collector);
      registered = st.has_value();
    });
    EXPECT_EQ(registered, c.accepted) << c.metrics;
  }
}

// Half an account is said once at start-up, with where the half that is
// there was set; the line names the credential the empty file comes from.
TEST_F(StartupTest, HalfAnAccountIsSaidOnce) {
  WriteFile("metrics.json", kMetrics);
  // A file holding a single line end counts as empty, because one line end is dropped from a
  // password file.
  WriteFile("empty", "\n");
  WriteFile("pw", "hunter2\n");
  const std::string creds = dir_ + "/creds";
  std::filesystem::create_directory(creds);
  std::ofstream(creds + "/router-password") << "\n";
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
  } cases[] = {
      {{"-username=monitor"}, {}, "a user name is set (-username) but no password: give it with -password-file "
                                  "(PASSWORD_FILE)\n"},
      {{}, {{"USERNAME", "monitor"}}, "a user name is set (USERNAME) but no password: give it with -password-file "
                                      "(PASSWORD_FILE)\n"},
      {{"--username", "monitor", "-password-file=empty"}, {},
       "a user name is set (-username) but no password: the password file empty is empty\n"},
      {{},
       {{"USERNAME", "monitor"}, {"PASSWORD_FILE", creds + "/router-password"}, {"CREDENTIALS_DIRECTORY", creds},
        {"CREDENTIALS_SOURCE", "/etc/zavrik-exporter"}},
       "a user name is set (USERNAME) but no password: the password file " + creds +
           "/router-password (credential router-password, from /etc/zavrik-exporter/router-password) is empty\n"},
      {{"-password-file=pw"}, {}, "a password is set (-password-file) but no user name: give it with -username "
                                  "(USERNAME)\n"},
      {{}, {{"PASSWORD", "hunter2"}}, "a password is set (PASSWORD) but no user name: give it with -username "
                                      "(USERNAME)\n"},
      {{"-username=monitor", "-password-file=pw"}, {}, ""},
      {{}, {}, ""},
  };
  // Half an account is a warning on standard output: serve mode still starts. The exact comparison
  // of the output also catches a message printed twice.
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // No Lua definition file is written in this test, so without -nolua start-up would stop there.
    args.push_back("-nolua");
    Outcome r = Start(args, c.env);
    EXPECT_EQ(r.mode, "serve") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
  }
  // A credential that cannot be read names where it comes from.
  Outcome missing = Start({"-nolua"}, {{"PASSWORD_FILE", creds + "/none"}, {"CREDENTIALS_DIRECTORY", creds},
                                       {"CREDENTIALS_SOURCE", "/etc/zavrik-exporter"}});
  // Here the file cannot be read at all, so the message is an error on standard error. The
  // credential's file name is joined to CREDENTIALS_SOURCE: none becomes
  // /etc/zavrik-exporter/none, the place where an operator can put it right.
  EXPECT_EQ(missing.err, "error reading password file: open " + creds +
                             "/none (credential none, from /etc/zavrik-exporter/none): No such file or directory\n");
}

// One line end, either \n or \r\n, is removed from the end and the rest is kept: two newlines
// leave one, and a lone \r or surrounding blanks belong to the password.
TEST_F(StartupTest, PasswordFromAFile) {
  WriteFile("metrics.json", kMetrics);
  const std::pair<std::string, std::string> contents[] = {
      {"hunter2", "hunter2"},       {"hunter2\n", "hunter2"},     {"hunter2\r\n", "hunter2"},
      {"hunter2\n\n", "hunter2\n"}, {"hunter2\r", "hunter2\r"}, {" hunter 2 ", " hunter 2 "},
      {"", ""},                      {"\n", ""},
  };
  for (const auto& [content, password] : contents) {
    WriteFile("pw", content);
    // The same file for every mode, given either way.
    for (const auto& [args, env] :
         {std::pair<std::vector<std::string>, std::map<std::string, std::string>>{{"-password-file=pw", "-test"}, {}},
          {{"-collect", "-nolua"}, {{"PASSWORD_FILE", "pw"}}},
          {{"-nolua"}, {{"PASSWORD_FILE", dir_ + "/pw"}}}}) {
      // Starts with a value that no case expects, so a collect or serve run whose callback did not
      // happen fails below. The test mode passes no Program, so there just the absence of an error
      // is checked.
      std::string seen = "unset";
      Outcome r = Start(args, env, [&](Program& p) {
        EXPECT_EQ(p.credentials->Password, password);
        seen = p.credentials->Password;
      });
      EXPECT_EQ(r.err, "");
      if (r.mode != "test") {
        EXPECT_EQ(seen, password);
      }
    }
  }

  Outcome missing = Start({"-password-file=nope"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "error reading password file: open nope: No such file or directory\n");
  EXPECT_EQ(missing.mode, "");
  // One byte above the limit of 65536.
  WriteFile("long", std::string(65537, 'x'));
  Outcome endless = Start({"-password-file=long", "-test"});
  EXPECT_EQ(endless.status, 2);
  EXPECT_EQ(endless.err, "error reading password file: read long: larger than 65536 bytes\n");
  // Giving both is a usage error, so the help text follows. The message names the flags even
  // though the password came from the environment.
  Outcome both = Start({"-password-file=pw"}, {{"PASSWORD", "hunter2"}});
  EXPECT_EQ(both.status, 2);
  EXPECT_THAT(both.err, StartsWith("-password and -password-file cannot both be set\nUsage of "));
}

// No definition file exists in this test, yet -collect reports the CA file: it is checked before
// the definitions are read. It may come from the flag or from the environment.
TEST_F(StartupTest, GatewayCaFileIsCheckedForEveryMode) {
  WriteFile("not-pem", "hello\n");
  for (const char* mode : {"-test", "-testLua", "-collect"}) {
    Outcome missing = Start({mode, "-gateway-ca-file=nope.pem"});
    EXPECT_EQ(missing.status, 2) << mode;
    EXPECT_EQ(missing.err, "error reading gateway CA file: open nope.pem: No such file or directory\n");
    EXPECT_EQ(missing.mode, "") << mode;
    Outcome garbage = Start({mode}, {{"GATEWAY_CA_FILE", "not-pem"}});
    EXPECT_EQ(garbage.status, 2) << mode;
    EXPECT_EQ(garbage.err, "error reading gateway CA file: not-pem: no PEM certificate in it\n");
  }
}

// The first web.yml has a plain password where a bcrypt hash belongs. Serve mode refuses it,
// naming the entry but not its value, while the other modes start with the same file or even with
// a missing one.
TEST_F(StartupTest, WebConfigFileIsReadForServeModeOnly) {
  WriteFile("metrics.json", kMetrics);
  WriteFile("web.yml", "basic_auth_users:\n  prometheus: hunter2\n");
  Outcome serve = Start({"-nolua", "-web-config-file=web.yml"});
  EXPECT_EQ(serve.status, 2);
  EXPECT_EQ(serve.mode, "");
  EXPECT_EQ(serve.err,
            "error reading web config file: web.yml: basic_auth_users.prometheus: not a bcrypt hash (one beginning "
            "with $2a$, $2b$ or $2y$)\n");
  EXPECT_EQ(serve.out, "");
  // The other modes serve nothing.
  EXPECT_EQ(Start({"-nolua", "-collect", "-web-config-file=web.yml"}).mode, "collect");
  EXPECT_EQ(Start({"-test"}, {{"WEB_CONFIG_FILE", "missing.yml"}}).mode, "test");
  // Definition files come first, as before.
  Outcome definitions = Start({"-web-config-file=web.yml"});
  EXPECT_EQ(definitions.status, 2);
  // The Lua definition file is missing and web.yml is still the bad one; the complaint about the
  // former shows which is read first.
  EXPECT_THAT(definitions.out, StartsWith("error reading lua metric file: "));

  WriteFile("web.yml", "basic_auth_users:\n  prometheus: $2b$04$abcdefghijklmnopqrstuuHIrMEWpUCQe2YqFR3sXwQ75u4od..9q\n");
  bool inspected = false;
  Outcome fine = Start({"-nolua"}, {{"WEB_CONFIG_FILE", "web.yml"}}, [&](Program& p) {
    inspected = true;
    // The file has no TLS section, so the server settings hold the user list without TLS.
    EXPECT_FALSE(p.server.tls);
    ASSERT_NE(p.server.basic_auth, nullptr);
    EXPECT_EQ(p.server.basic_auth->Challenge(), "Basic realm=\"zavrik_exporter\"");
  });
  EXPECT_TRUE(inspected);
  EXPECT_EQ(fine.mode, "serve");
}

// Opening a FIFO for reading waits for a writer: each file start-up reads
// is refused at once instead, with one line naming it.
TEST_F(StartupTest, FifosAreRefusedWithoutWaiting) {
  // Must succeed, as without the FIFO the cases below would report a missing file instead.
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  WriteFile("metrics.json", kMetrics);
  // This FIFO is reached through another file: the targets file is fine, but its target names the
  // FIFO as password file. The web.yml below does the same with a certificate.
  WriteFile("targets.json", R"({"targets": {"a": {"gatewayUrl": "http://127.0.0.1:1", "nolua": true,
                                                 "passwordFile": "fifo"}}})");
  WriteFile("web.yml", "tls_server_config:\n  cert_file: fifo\n  key_file: fifo\n");
  // Errors about the two definition files are expected on standard output, all others on standard
  // error, so each case states both streams.
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"-nolua", "-metrics-file=fifo"}, "error reading metric file: open fifo: not a regular file\n", ""},
      {{"-lua-metrics-file=fifo"}, "error reading lua metric file: open fifo: not a regular file\n", ""},
      {{"-test", "-password-file=fifo"}, "", "error reading password file: open fifo: not a regular file\n"},
      {{"-test", "-gateway-ca-file=fifo"}, "", "error reading gateway CA file: open fifo: not a regular file\n"},
      {{"-nolua", "-web-config-file=fifo"}, "", "error reading web config file: open fifo: not a regular file\n"},
      {{"-nolua", "-web-config-file=web.yml"}, "",
       "error reading web config file: web.yml: tls_server_config.cert_file: open fifo: not a regular file\n"},
      {{"-nolua", "-targets-file=fifo"}, "", "error reading targets file: open fifo: not a regular file\n"},
      {{"-nolua", "-targets-file=targets.json"}, "",
       "error in targets file targets.json: target \"a\": error reading password file: open fifo: not a regular "
       "file\n"},
  };
  for (const Case& c : cases) {
    // If start-up opened the FIFO in the ordinary way, this call would hang, since nothing ever
    // writes to it.
    Outcome r = Start(c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << label;
    EXPECT_EQ(r.mode, "") << label;
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

// Puts the same password in places where an error message might repeat it: malformed URLs,
// mistyped flags, a command line that fails for another reason, and a password file passed by
// mistake as CA file or web config.
TEST_F(StartupTest, PasswordNeverShown) {
  WriteFile("metrics.json", "[]");
  for (std::vector<std::string> args : {
           std::vector<std::string>{"-gateway-url=http://admin:hunter2@h:bad/"},
           std::vector<std::string>{"-gateway-url", "http://admin:hunter2@[::1"},
           std::vector<std::string>{"---password=hunter2"},
           std::vector<std::string>{"-=password=hunter2"},
           std::vector<std::string>{"-gateway-url=ftp:/admin:hunter2@h", "-nolua"},
           std::vector<std::string>{"-gateway-luaurl=ftp:///admin:hunter2@h"},
           std::vector<std::string>{"-password", "hunter2", "-bogus"},
           std::vector<std::string>{"-password", "hunter2", "-lua-metrics-file=missing.json"},
           std::vector<std::string>{"-password=hunter2", "-password-file=pw"},
           std::vector<std::string>{"-password-file=pw", "-gateway-url=http://h:bad/"},
           std::vector<std::string>{"-password-file=pw", "-gateway-ca-file=pw"},
           std::vector<std::string>{"-password-file=pw", "-nolua", "-web-config-file=pw"},
       }) {
    // Written anew for each case, so those that name pw find the password in it.
    WriteFile("pw", "hunter2\n");
    Outcome r = Start(args);
    // Both streams are searched together, because the errors provoked here are split between
    // standard output and standard error.
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("hunter2"))) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace exporter
