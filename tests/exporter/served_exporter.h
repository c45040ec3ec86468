// The exporter in serve mode, in-process, against a simulated router: the
// program started from its command line, on an
// ephemeral port, with its console captured and the clocks that tests move
// (the caches' seconds, the description loader's retry pause).
#pragma once

#include <fcntl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "exporter/reload.h"
#include "exporter/startup.h"
#include "metrics/registry.h"
#include "mode_harness.h"
#include "net/http_client.h"
#include "net/http_server.h"

namespace exporter::testing {

struct Scraped {
  int status = 0;
  std::string body;
  std::string error;  // the scraper's transport error, if any
};

class ServedExporter {
 public:
  static constexpr std::int64_t kStart = 1'700'000'000;

  // metrics_json and lua_json are the two definition files; args are added
  // to the command line (after the files and the listen address).
  ServedExporter(const std::string& metrics_json, const std::string& lua_json, std::vector<std::string> args)
      : out_(AppendingFile(dir_.path() + "/stdout")),
        err_(AppendingFile(dir_.path() + "/stderr")),
        console_(out_, err_),
        program_(console_) {
    const std::string metricsFile = dir_.path() + "/metrics.json";
    const std::string lua_file = dir_.path() + "/metrics-lua.json";
    std::ofstream(metricsFile) << metrics_json;
    std::ofstream(lua_file) << lua_json;
    std::vector<std::string> argv = {"zavrik_exporter", "-metrics-file=" + metricsFile,
                                     "-lua-metrics-file=" + lua_file, "-listen-address=127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    ModeRunners modes;
    program_.clock = [this] { return now.load(); };
    program_.loadRetryInterval = std::chrono::milliseconds(50);
    modes.serve = [this](Program& p) {
      auto started = StartServing(p);
      if (auto* serving = std::get_if<Serving>(&started)) {
        serving_ = std::move(*serving);
        return 0;
      }
      return std::get<int>(started);
    };
    status_ = RunProgram(program_, argv, [](const std::string&) { return std::nullopt; }, modes);
  }

  ~ServedExporter() {
    serving_ = {};  // before the program it reads
    std::fclose(out_);
    std::fclose(err_);
  }

  bool serving() const { return serving_.server != nullptr; }
  int status() const { return status_; }
  // Where the definition files are ("metrics.json", "metrics-lua.json"),
  // for files a test writes too.
  const std::string& dir() const { return dir_.path(); }
  // A reload, as SIGHUP asks for it; true when it succeeded.
  bool Reload() { return exporter::Reload(program_, serving_); }

  // GET /metrics with the scrape timeout header; the scraper itself gives
  // up after 10 s.
  // path: another endpoint, such as "/probe?target=attic".
  Scraped Scrape(const std::string& timeout_seconds = "2", const std::string& path = "/metrics") {
    net::RequestBudget limit(net::RequestBudget::Clock::now() + std::chrono::seconds(10));
    net::Request request{"GET", "http://127.0.0.1:" + std::to_string(serving_.server->port()) + path,
                         {{"X-Prometheus-Scrape-Timeout-Seconds", timeout_seconds}}, {}, &limit};
    auto answer = scraper_.Do(request);
    if (!answer) return {0, "", answer.error().message};
    return {answer->status, std::move(answer->body), ""};
  }

  // Standard output's lines since the last call.
  std::vector<std::string> TakeLines() { return NewLines(out_, out_read_); }
  std::string Stderr() {
    std::size_t at = 0;
    std::string text;
    for (const std::string& line : NewLines(err_, at)) text += line + "\n";
    return text;
  }

  std::atomic<std::int64_t> now{kStart};

 private:
  // Every write goes to the end, wherever a reader has moved the position:
  // serving threads and the loader write while the test reads.
  static std::FILE* AppendingFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
    return ::fdopen(fd, "a+");
  }

  ScratchDir dir_;
  std::FILE* out_;
  std::FILE* err_;
  std::size_t out_read_ = 0;
  Console console_;
  Program program_;
  Serving serving_;
  net::HttpClient scraper_;  // the scraper's own, not the router's
  int status_ = -1;
};

// The value of the sample line that starts with name and a blank (or name
// and its labels), -1 when there is none.
inline double SampleValue(const std::string& body, const std::string& name) {
  for (std::size_t start = 0, end; start < body.size(); start = end + 1) {
    end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string_view line(body.data() + start, end - start);
    if (line.starts_with(name) && line.size() > name.size() && (line[name.size()] == ' ' || line[name.size()] == '{')) {
      return std::stod(std::string(line.substr(line.rfind(' ') + 1)));
    }
  }
  return -1;
}

}  // namespace exporter::testing
