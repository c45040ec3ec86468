#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "exporter/allocator.h"
#include "exporter/startup.h"
#include "metrics/process_collector.h"
#include "util/descriptor_limit.h"

// The process-wide settings are made here and nowhere else; everything the
// program starts is stopped before main returns.
int main(int argc, char** argv) {
  std::optional<std::string> journal;
  if (const char* stream = std::getenv("JOURNAL_STREAM"); stream != nullptr) journal = stream;
  exporter::Console console(stdout, stderr, journal);
  exporter::Program program(console);
  program.shutdown.HandleSignals();
  exporter::ReturnLargeBlocksToSystem();
  exporter::BoundHeaps();
  // The server's connection limit is derived from what this leaves.
  (void)util::RaiseDescriptorLimit();
  exporter::FreePageReturner free_pages(std::chrono::seconds(10));
  (void)program.registry.Register(metrics::NewProcessCollector());
  std::vector<std::string> args(argv, argv + argc);
  return exporter::RunProgram(program, args, exporter::ProcessEnv);
}
