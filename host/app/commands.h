// The subcommands of `panelhost`.
#pragma once

#include <vector>

#include <CLI/CLI.hpp>

#include "panelhost/panel_options.h"
#include "panelhost/run_service.h"

namespace panelhost {

// The options of every subcommand that starts the panel: which module, its base path and the
// router.
inline void addPanelOptions(CLI::App* command, panel_options& options) {
  command->add_option("--module", options.modulePath,
                      "Panel module (default: the vur_orvel module beside panelhost)");
  command->add_option("--base", options.basePath,
                      "Base path given to the module (default: the module's folder)");
  command->add_option("--config", options.configPath,
                      "Router configuration file (default: the built-in router)");
}

void addReplayCommand(CLI::App& app);
// The services start in the order given, after the panel, and stop in the reverse order.
void addRunCommand(CLI::App& app, std::vector<run_service> services);
// Exits non-zero when a check does not pass; the checks and their runner are host/validate's.
void addValidateCommand(CLI::App& app);

}  // namespace panelhost
