// The web page as a service of `panelhost run`: options --port and --bind, started once the
// panel is up, its address printed.
#pragma once

#include "panelhost/run_extension.h"

namespace panelhost {

run_extension webRunExtension();

}  // namespace panelhost
