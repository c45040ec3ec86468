/*
 * Defines two mode entry points that ignore their arguments and return 0.
 */
#include "exporter/modes.h"

namespace exporter {

int RunServiceDump(const Options&, const Console&) { return 0; }

int RunLuaTest(const Options&, const Console&) { return 0; }

}  // namespace exporter
