// The targets file (-targets-file): the routers that /probe?target=NAME
// reads, each under its name with its own addresses, account and
// definition files:
//
//   {"targets": {"repeater-attic": {
//       "gatewayUrl": "http://192.0.2.2:49000", "gatewayLuaUrl": "http://192.0.2.2",
//       "username": "monitor", "passwordFile": "/run/credentials/zavrik-exporter/attic",
//       "metricsFile": "metrics.json", "luaMetricsFile": "", "nolua": true,
//       "igdDescription": "rootDesc.xml", "tr64Description": "",
//       "caFile": "/etc/zavrik-exporter/attic-ca.pem"}}}
//
// Keys are read as in the definition files (exact, else ignoring letter
// case; other keys ignored). The password never stands in the file: it is
// the content of passwordFile (one trailing line end removed) or the value
// of the environment variable that passwordEnv names; neither means an
// empty password. An empty or absent metricsFile or luaMetricsFile is the
// exporter's own (-metrics-file, -lua-metrics-file); with nolua the Lua
// file and gatewayLuaUrl are not used. An absent (or null) igdDescription
// or tr64Description is the exporter's own (-igd-description,
// -tr64-description); an empty one is not loaded. caFile names the PEM
// certificates the router's https certificate is verified against, as
// -gateway-ca-file does for the exporter's own router; empty or absent:
// -gateway-ca-file's. concurrency (a whole number from 1 to 32) is the
// most requests sent to the router at once on the cold path; absent:
// -gateway-concurrency's.
//
// Only names in this file can be probed: a probe never says where to
// connect or whom to send credentials to.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/options.h"
#include "util/error.h"
#include "zavrik_upnp/description.h"

namespace exporter {

// The most targets one file may name: each has a loader thread and a state
// of its own.
inline constexpr std::size_t kMaxTargets = 10000;
// The longest target name, in bytes.
inline constexpr std::size_t kMaxTargetName = 128;

// One router of the file, checked.
struct TargetConfig {
  std::string name;           // letters, digits and "-._:/", at most kMaxTargetName bytes
  std::string gatewayUrl;     // http or https, with a host
  std::string gateway;        // the host of gatewayUrl: the "gateway" label
  std::string gatewayLuaUrl;  // likewise checked; empty with nolua
  std::string username;
  std::string password;
  std::string metricsFile;     // never empty
  std::string luaMetricsFile;  // never empty; unused with nolua
  std::string caFile;          // empty: -gateway-ca-file's
  bool nolua = false;
  zavrik_upnp::DescriptionNames descriptions;  // checked, not both empty
  std::size_t concurrency = 1;                 // router requests at once on the cold path
};

// What a target leaves out.
struct TargetDefaults {
  std::string metricsFile;
  std::string luaMetricsFile;
  zavrik_upnp::DescriptionNames descriptions;
  std::size_t concurrency = 1;
};

// Reads and checks the file at path, the targets in file order; env gives
// the variables that passwordEnv names. The error is one line: "error
// reading targets file: <reason>" or "error in targets file <path>:
// <what>", where what names the target, e.g. `target "attic": gatewayUrl
// is missing`. No line shows a password.
util::Expected<std::vector<TargetConfig>> ReadTargetsFile(const std::string& path, const EnvLookup& env,
                                                          const TargetDefaults& defaults);

// The same for a file's text; the error is <what> alone.
util::Expected<std::vector<TargetConfig>> DecodeTargets(std::string_view json, const EnvLookup& env,
                                                        const TargetDefaults& defaults);

}  // namespace exporter
