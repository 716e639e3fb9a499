// `panelhost replay`: scenario files in virtual time.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "panelhost/panel_options.h"

namespace panelhost {

// Runs the scenario file at `path` on the panel `options` name (a scenario's set-up steps
// change that router before the panel starts); prints its transcript to `out`. True when
// every expectation holds; otherwise `failure` says where and what.
bool replayScenarioFile(const std::string& path, const panel_options& options, std::ostream& out,
                        std::string& failure);

// The scenario files `path` names: itself, or for a folder every "*.scn" file directly in it,
// sorted by name. False with `error` set for a folder that holds none.
bool scenarioFilesOf(const std::string& path, std::vector<std::string>& files, std::string& error);

}  // namespace panelhost
