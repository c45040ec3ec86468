// The diagnostic modes that run before the definition files are read. Each
// prints its report and returns the exit status.
#pragma once

#include "exporter/program.h"

namespace exporter {

// Both read the main router of program (its options, client and account)
// and print to its console.

// Option "test": every TR-064 service and action of the router, the results
// of the actions that need no input, optionally a skeleton definition file.
int RunServiceDump(const Program& program);

// Option "testLua": every page listed in "luaTest.json" and its answer.
int RunLuaTest(const Program& program);

}  // namespace exporter
