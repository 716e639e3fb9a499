// What starts a panel, for every command that starts one (`run`, `replay`): the module, the
// base path it is given and the router.
#pragma once

#include <string>

#include "panelhost/router_config.h"

namespace panelhost {

struct panel_options {
  std::string modulePath;  // empty: the vur_orvel module beside the running executable
  std::string basePath;    // empty: the module's folder (which holds "vur_orvel.vexa_ui")
  std::string configPath;  // router configuration file; empty: the built-in router
};

// The router `options` name: the configuration file's, or the built-in router.
router_config_result readRouterConfig(const panel_options& options);

}  // namespace panelhost
