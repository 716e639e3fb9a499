// The subcommands of `panelhost`.
#pragma once

#include <vector>

#include "panelhost/run_extension.h"

namespace CLI {
class App;
}

namespace panelhost {

void addReplayCommand(CLI::App& app);
void addRunCommand(CLI::App& app, std::vector<run_extension> extensions);

}  // namespace panelhost
