/*
 * Takes the router configuration from the file at configPath, or the built-in one when that path
 * is empty.
 */
#include "panelhost/panel_options.h"

namespace panelhost {

router_config_result readRouterConfig(const panel_options& options) {
  if (!options.configPath.empty()) {
    return readRouterConfigFile(options.configPath);
  }
  router_config_result builtIn;
  builtIn.ok = true;
  builtIn.config = defaultRouterConfig();
  return builtIn;
}

}  // namespace panelhost
