// Which build runs: its version (the project version, refined by git
// describe when built from a checkout), the commit it was built from and
// the compiler. "-version" prints it; serve mode serves it as the gauge
// zavrik_exporter_build_info, as Prometheus exporters do.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "metrics/const_gauge.h"

namespace exporter {

struct BuildInfo {
  std::string_view version;   // "0.1.0", "0.1.0-12-g0123456789ab", "...-dirty"
  std::string_view revision;  // the commit's hash, or "unknown" outside a checkout
  std::string_view compiler;  // "gcc 12.2.0"
};

BuildInfo CurrentBuild();

// What "-version" prints on standard output:
// "zavrik_exporter, version V (revision: R)\n  compiler: C\n".
std::string VersionText();

// zavrik_exporter_build_info{compiler,revision,version} 1.
std::shared_ptr<metrics::ConstGauge> NewBuildInfoGauge();

}  // namespace exporter
