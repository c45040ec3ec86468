#include "exporter/serve.h"

namespace exporter {

int Serve(Program& program) {
  program.console.Line("metrics available at http://" + program.options.flagAddr + "/metrics");
  return 0;
}

int CollectOnce(Program&) { return 0; }

}  // namespace exporter
