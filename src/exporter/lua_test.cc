/*
 * Supplies a RunLuaTest that ignores both arguments and returns 0.
 */
#include "exporter/modes.h"

namespace exporter {

int RunLuaTest(const Options&, const Console&) { return 0; }

}  // namespace exporter
