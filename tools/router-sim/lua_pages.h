// The web interface's JSON data pages, built from a snapshot of the router.
//
//   data.lua  page=overview  device, connection and network summary
//             page=netDev    every network device with its traffic
//             page=energy    energy use per component
//             page=ecoStat   CPU temperature, load and memory series
//             page=dslStat   DSL line values and error counters
//   internet/inetstat_monitor.lua   an array at the top, as the router's
//             traffic monitor answers
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "router-sim/answer.h"
#include "router-sim/model.h"

namespace router_sim {

// The answer for path with these form parameters (the session is already
// checked); empty for a page the router does not have.
std::optional<Answer> LuaPage(std::string_view path, std::string_view params, std::string_view sid,
                              const Snapshot& snap);

}  // namespace router_sim
