// The JSON the page reads: one state message, whole or as the change since the last one.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include <nlohmann/json.hpp>

#include "panelhost/web_backend.h"

namespace panelhost {

struct logged_command {
  std::size_t number;  // 1 for the module's first command
  std::string text;
};

// `whole`: the layout with list entries and the router's names, for a page that starts.
// Commands and warnings are those numbered above `commandsAfter` and `warningsAfter`.
nlohmann::json stateJson(const web_snapshot& snapshot, std::uint64_t seq, bool whole,
                         const std::deque<logged_command>& log, std::size_t commandsAfter,
                         std::size_t warningsAfter);

const char* kindName(web_control_kind kind);

}  // namespace panelhost
