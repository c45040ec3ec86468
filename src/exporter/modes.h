// The diagnostic modes that run before the definition files are read. Each
// prints its report and returns the exit status.
#pragma once

#include "exporter/console.h"
#include "exporter/options.h"

namespace exporter {

// Option "test": every TR-064 service and action of the router, the results
// of the actions that need no input, optionally a skeleton definition file.
int RunServiceDump(const Options& options, const Console& console);

// Option "testLua": every page listed in "luaTest.json" and its answer.
int RunLuaTest(const Options& options, const Console& console);

}  // namespace exporter
