// The Lua page test (option "testLua"), a diagnostic mode: loads every page
// listed in "luaTest.json" over one web-interface session and prints the
// raw answers.
#include <string>
#include <vector>

#include "exporter/definitions.h"
#include "exporter/exit_status.h"
#include "exporter/modes.h"
#include "util/file.h"
#include "util/json_fields.h"
#include "zavrik_lua/records.h"
#include "zavrik_lua/load.h"

namespace exporter {
namespace {

// One entry of "luaTest.json".
struct LuaTest {
  std::string Path;
  std::string Params;
};

const util::json::ObjectFields<LuaTest>& LuaTestFields() {
  static const auto fields =
      util::json::ObjectFields<LuaTest>().Field("path", &LuaTest::Path).Field("params", &LuaTest::Params);
  return fields;
}

}  // namespace

int RunLuaTest(const Program& program) {
  const Options& options = program.options;
  const Console& console = program.console;
  util::Expected<std::string> text = util::ReadFile("luaTest.json", kMaxDefinitionFileBytes);
  if (!text) {
    console.Line("error reading luaTest.json: " + text.error().message, Console::Level::kError);
    return kExitConfiguration;
  }
  std::vector<LuaTest> tests;
  if (util::Status decoded = util::json::DecodeListText(*text, LuaTestFields(), tests); !decoded) {
    console.Line("error parsing luaTest JSON: " + decoded.error().message, Console::Level::kError);
    return kExitConfiguration;
  }

  // One session for all pages: the first load logs in, the others reuse
  // the session id.
  zavrik_lua::LuaSession session{options.flagGatewayLuaURL, program.credentials, {}, {}};
  for (const LuaTest& test : tests) {
    console.Line("TESTING: " + test.Path + " (" + test.Params + ")");
    util::Expected<std::string> body = zavrik_lua::LoadData(program.routerClient, session, zavrik_lua::LuaPage{test.Path, test.Params});
    console.Line(body ? *body : body.error().message);
    console.Line("");
    console.Line("");
  }
  return kExitSuccess;
}

}  // namespace exporter
