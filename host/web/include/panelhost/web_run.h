// The web page as a service of `panelhost run`: options --port and --host-name, listening
// on run's --bind, started once the panel is up, its address printed.
#pragma once

#include "panelhost/run_service.h"

namespace panelhost {

run_service webRunService();

}  // namespace panelhost
