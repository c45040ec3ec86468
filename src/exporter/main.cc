#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exporter/allocator.h"
#include "exporter/startup.h"

int main(int argc, char** argv) {
  exporter::ReturnLargeBlocksToSystem();
  std::vector<std::string> args(argv, argv + argc);
  exporter::Console console(stdout, stderr);
  exporter::Program program(console);
  int status = exporter::RunProgram(program, args, exporter::ProcessEnv);
  // Background threads (the description loader, connections) may still
  // use the program: end without destroying anything under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
