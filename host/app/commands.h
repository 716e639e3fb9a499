// The subcommands of `panelhost`.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "panelhost/panel_options.h"
#include "panelhost/run_service.h"

namespace panelhost {

// The options that name the panel, for every subcommand that takes one (validate too): the
// module and the router.
inline void addModuleOption(CLI::App* command, std::string& modulePath) {
  command->add_option("--module", modulePath,
                      "Panel module (default: the vur_orvel module beside panelhost)");
}
inline void addConfigOption(CLI::App* command, std::string& configPath) {
  command->add_option("--config", configPath,
                      "Router configuration file (default: the built-in router)");
}

// The options of every subcommand that starts the panel: which module, its base path and the
// router.
inline void addPanelOptions(CLI::App* command, panel_options& options) {
  addModuleOption(command, options.modulePath);
  command->add_option("--base", options.basePath,
                      "Base path given to the module (default: the module's folder)");
  addConfigOption(command, options.configPath);
}

void addReplayCommand(CLI::App& app);
// The services start in the order given, after the panel, and stop in the reverse order.
void addRunCommand(CLI::App& app, std::vector<run_service> services);
// Exits non-zero when a check does not pass; the checks and their runner are host/validate's.
void addValidateCommand(CLI::App& app);

}  // namespace panelhost
