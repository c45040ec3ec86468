// The program's start-up: options, gateway URL check, mode choice, both
// definition files, the Lua session and the collector, then the mode.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "exporter/console.h"
#include "exporter/modes.h"
#include "exporter/options.h"
#include "exporter/program.h"
#include "exporter/serve.h"

namespace exporter {

// What runs once start-up has chosen the mode; tests put their own in.
struct ModeRunners {
  std::function<int(const Program&)> service_dump = RunServiceDump;
  std::function<int(const Program&)> lua_test = RunLuaTest;
  std::function<int(Program&)> collect_once = static_cast<int (*)(Program&)>(CollectOnce);
  std::function<int(Program&)> serve = Serve;
};

// Fills program from args (the process arguments, argument 0 included)
// and env, then runs the chosen mode. Returns the exit status
// (exporter/exit_status.h): 0 after "-version" (standard output, before
// anything else is checked); kExitConfiguration for the help output and
// option errors (standard error), when the password file or the gateway CA
// file cannot be used, and in serve mode, which alone reads them, after an
// error of the targets file or the web configuration (one line on standard
// error), after an invalid gateway URL or a definition file error (one
// line on standard output); else the status of the mode.
int RunProgram(Program& program, std::span<const std::string> args, const EnvLookup& env,
               const ModeRunners& modes = {});

// What a reload reads: next becomes serve mode's program as start-up would
// build it now from the running program's arguments and environment
// (program.args, program.env), reading every file again (the password
// and gateway CA files, both definition files, the targets file and the
// web configuration); its collectors are new, over program's connection
// pool, counters, clock, retry interval, refresh pool and model cache. False after the one line
// start-up writes for the first fault found; a definition file's line
// ends with " (in FILE)" where start-up's does not name the file.
bool ReadServeModeAgain(const Program& program, Program& next);

}  // namespace exporter
