#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exporter/allocator.h"
#include "exporter/startup.h"
#include "util/descriptor_limit.h"

int main(int argc, char** argv) {
  exporter::ReturnLargeBlocksToSystem();
  // The server's connection limit is derived from what this leaves.
  (void)util::RaiseDescriptorLimit();
  std::vector<std::string> args(argv, argv + argc);
  exporter::Console console(stdout, stderr);
  exporter::Program program(console);
  int status = exporter::RunProgram(program, args, exporter::ProcessEnv);
  // Background threads (the description loader, connections) may still
  // use the program: end without destroying anything under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
