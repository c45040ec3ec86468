/*
 * Joins two version strings defined in a generated source with a compiler name chosen by the
 * preprocessor. The printed text and the gauge both take them from the same function, so the two
 * agree.
 */
#include "exporter/build_info.h"

namespace exporter {

// Defined in the generated build_version.cc.
extern const char kBuildVersion[];
extern const char kBuildRevision[];

namespace {

#if defined(__clang__)
// Clang defines __GNUC__ as well, so it is asked for first; in the other order a clang build would
// call itself gcc.
constexpr char kCompiler[] = "clang " __clang_version__;
#elif defined(__GNUC__)
constexpr char kCompiler[] = "gcc " __VERSION__;
#else
constexpr char kCompiler[] = "unknown";
#endif

}  // namespace

// The views point at static arrays, so a BuildInfo stays valid for the whole run.
BuildInfo CurrentBuild() { return {kBuildVersion, kBuildRevision, kCompiler}; }

std::string VersionText() {
  const BuildInfo b = CurrentBuild();
  std::string out = "zavrik_exporter, version ";
  out += b.version;
  out += " (revision: ";
  out += b.revision;
  out += ")\n  compiler: ";
  out += b.compiler;
  out += '\n';
  return out;
}

std::shared_ptr<metrics::ConstGauge> NewBuildInfoGauge() {
  const BuildInfo b = CurrentBuild();
  return std::make_shared<metrics::ConstGauge>(
      "zavrik_exporter_build_info",
      "A metric with a constant '1' value labeled by version, revision and compiler from which zavrik_exporter "
      "was built.",
      std::map<std::string, std::string>{
          {"version", std::string(b.version)}, {"revision", std::string(b.revision)}, {"compiler", std::string(b.compiler)}});
}

}  // namespace exporter
