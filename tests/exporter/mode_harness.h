// What the mode tests share: a mode run with its standard output and
// standard error captured, a simulated router asking for credentials, and
// a scratch directory.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exporter/console.h"
#include "router-sim/router_sim.h"

namespace exporter {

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

// The lines written to f since read bytes of it were taken; read moves on.
inline std::vector<std::string> NewLines(std::FILE* f, std::size_t& read) {
  std::fflush(f);
  std::fseek(f, static_cast<long>(read), SEEK_SET);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  read += text.size();
  std::fseek(f, 0, SEEK_END);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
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

// A started simulator whose control URLs and web login want user and
// password.
inline std::unique_ptr<router_sim::RouterSim> StartRouter(const std::string& user, const std::string& password) {
  router_sim::Options o;
  o.username = user;
  o.password = password;
  auto sim = std::make_unique<router_sim::RouterSim>(o);
  EXPECT_TRUE(sim->Start());
  return sim;
}

// A fresh directory, removed with everything in it; with enter, also the
// working directory until then.
class ScratchDir {
 public:
  explicit ScratchDir(bool enter = false) {
    char tmpl[] = "/tmp/zx_modes_XXXXXX";
    path_ = ::mkdtemp(tmpl);
    if (enter) {
      old_cwd_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~ScratchDir() {
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::filesystem::path old_cwd_;
};

}  // namespace exporter
