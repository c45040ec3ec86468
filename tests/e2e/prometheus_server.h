// A real Prometheus server for end-to-end tests: started on a free port
// with a given scrape configuration, asked with instant queries.
#pragma once

#include <boost/json.hpp>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/child_process.h"
#include "net/http_client.h"

namespace e2e {

inline constexpr char kPrometheus[] = "/usr/bin/prometheus";

inline std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class PrometheusServer {
 public:
  // scrape_configs is the YAML list under "scrape_configs:", indented by
  // two; every target is scraped each second. rule_files (in dir) are
  // evaluated each second too.
  PrometheusServer(const std::filesystem::path& dir, const std::string& scrape_configs,
                   bool native_histograms = false, const std::vector<std::string>& rule_files = {})
      : port_(FreePort()) {
    std::string config = "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n";
    if (!rule_files.empty()) config += "rule_files:\n";
    for (const std::string& file : rule_files) config += "  - " + file + "\n";
    WriteFile(dir / "prometheus.yml", config + "scrape_configs:\n" + scrape_configs);
    std::vector<std::string> args = {"--config.file=prometheus.yml", "--storage.tsdb.path=data",
                                     "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"};
    if (native_histograms) args.push_back("--enable-feature=native-histograms");
    process_ = std::make_unique<ChildProcess>(kPrometheus, args, dir);
  }

  // A job scraping one loopback port over plain HTTP.
  static std::string Job(const std::string& name, int port) {
    return "  - job_name: " + name + "\n    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(port) +
           "']\n";
  }

  // The value of the single series an instant query returns; empty when
  // Prometheus has none (yet).
  std::string Query(const std::string& promql) const {
    auto r = net::HttpClient().Do(
        {"GET", "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/query?query=" + QueryEscape(promql), {}, ""});
    if (!r || r->status != 200) return "";
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(r->body, ec);
    if (ec) return "";
    const auto* result = v.find_pointer("/data/result", ec);
    if (ec || result == nullptr || !result->is_array() || result->as_array().size() != 1) return "";
    const auto* value = result->as_array()[0].find_pointer("/value/1", ec);
    if (ec || value == nullptr || !value->is_string()) return "";
    return std::string(value->as_string());
  }

  std::string Stderr() const { return process_->Stderr(); }

 private:
  int port_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace e2e
