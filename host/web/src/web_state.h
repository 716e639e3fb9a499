// The JSON the page reads: one state message, whole or as the change since the last one.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "panelhost/session_state.h"

namespace panelhost {

// The router whose crosspoints the page shows: the one that fills the panel's lists, else
// the first one. Null when the host has none.
const router_state* shownRouter(const session_state& state);

// `whole`: the layout with list entries, statesheets and the router's names, for a page that
// starts. Commands and warnings are those numbered above `commandsAfter` and
// `warningsAfter`.
nlohmann::json stateJson(const session_state& state, bool whole, std::uint64_t commandsAfter,
                         std::uint64_t warningsAfter);

// What changed from `before` (the state a page last got) to `now`: the controls whose
// enabled flag or properties differ, the crosspoints that changed as
// `router.changes: [[destination, source], ...]`, and the commands and warnings numbered
// above `before`'s counts. A message whose size follows the change, not the router. When the
// panel or the shown router changed shape (a new layout, another router), the whole state
// instead, with `reset` true.
nlohmann::json stateDeltaJson(const session_state& before, const session_state& now);

}  // namespace panelhost
