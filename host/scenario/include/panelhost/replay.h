// `panelhost replay`: one scenario file in virtual time.
#pragma once

#include <ostream>
#include <string>

#include "panelhost/panel_options.h"

namespace panelhost {

// Runs the scenario file at `path` on the panel `options` name (a scenario's set-up steps
// change that router before the panel starts); prints its transcript to `out`. True when
// every expectation holds; otherwise `failure` says where and what.
bool replayScenarioFile(const std::string& path, const panel_options& options, std::ostream& out,
                        std::string& failure);

}  // namespace panelhost
