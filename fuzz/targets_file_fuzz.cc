// The targets file: decoding and every check of its targets. Passwords
// come from a fixture file (whatever passwordFile the input names) and
// from an environment that knows every name; neither may show in an error.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "exporter/targets_file.h"
#include "fuzz_util.h"
#include "util/json_duplicates.h"
#include "util/json_fields.h"

#include <boost/json/serialize.hpp>

namespace {

constexpr std::string_view kFilePassword = "F1le-Pa55w0rd";
constexpr std::string_view kEnvPassword = "Env-Pa55w0rd";

char fixture_dir[] = "/tmp/targets_fuzz.XXXXXX";

void RemoveFixture() {
  ::unlink((std::string(fixture_dir) + "/password").c_str());
  ::rmdir(fixture_dir);
}

const std::string& PasswordFile() {
  static const std::string path = [] {
    if (::mkdtemp(fixture_dir) == nullptr) fuzz::Fail(__FILE__, __LINE__, "mkdtemp", "");
    std::atexit(RemoveFixture);
    std::string p = std::string(fixture_dir) + "/password";
    std::ofstream(p) << kFilePassword << "\n";
    return p;
  }();
  return path;
}

bool IsPasswordFileKey(std::string_view key) {
  constexpr std::string_view kKey = "passwordfile";
  if (key.size() != kKey.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kKey[i]) return false;
  }
  return true;
}

// Points every passwordFile at the fixture, so no input reads another file
// (a FIFO would block, a device would not be the same twice).
bool Redirect(boost::json::value& v) {
  bool changed = false;
  if (auto* o = v.if_object()) {
    for (auto& [key, value] : *o) {
      if (IsPasswordFileKey(key) && value.is_string() && value.get_string() != PasswordFile()) {
        value = PasswordFile();
        changed = true;
      }
      changed |= Redirect(value);
    }
  } else if (auto* a = v.if_array()) {
    for (auto& e : *a) changed |= Redirect(e);
  }
  return changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string json(fuzz::Text(data, size));
  if (auto doc = util::json::Parse(json)) {
    // The parsed tree holds each key of an object once.
    const std::string unique = boost::json::serialize(*doc);
    FUZZ_CHECK(!util::json::FindRepeatedKey(unique), fuzz::Shown(unique));
    if (Redirect(*doc)) json = boost::json::serialize(*doc);
  }
  auto env = [](const std::string&) -> std::optional<std::string> { return std::string(kEnvPassword); };
  auto targets = exporter::DecodeTargets(json, env, {"metrics.json", "metrics-lua.json"});
  if (!targets) {
    const std::string& m = targets.error().message;
    FUZZ_CHECK(!m.empty() && m.find('\n') == std::string::npos, fuzz::Shown(m));
    if (json.find("Pa55w0rd") == std::string::npos) {
      FUZZ_CHECK(m.find(kFilePassword) == std::string::npos && m.find(kEnvPassword) == std::string::npos, m);
    }
    return 0;
  }
  FUZZ_CHECK(targets->size() <= exporter::kMaxTargets, std::to_string(targets->size()));
  for (const exporter::TargetConfig& t : *targets) {
    FUZZ_CHECK(!t.name.empty() && t.name.size() <= exporter::kMaxTargetName, t.name);
    FUZZ_CHECK(!t.gateway.empty() && !t.metricsFile.empty() && !t.luaMetricsFile.empty(), t.name);
    FUZZ_CHECK(t.password.empty() || t.password == kFilePassword || t.password == kEnvPassword, t.name);
  }
  return 0;
}
