// Runs a mode with its standard output and standard error captured.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "exporter/console.h"

namespace exporter {

// Hands a mode two temporary files as its console and reads them back once it returns, so a test
// can compare exit status and both outputs; ReadBack also closes the file, so each can be read
// back once.
struct ModeOutput {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadBack(std::FILE* f) {
  std::string text;
  std::rewind(f);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

inline ModeOutput RunCaptured(const std::function<int(const Console&)>& mode) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ModeOutput result;
  result.status = mode(Console(out, err));
  result.out = ReadBack(out);
  result.err = ReadBack(err);
  return result;
}

}  // namespace exporter
