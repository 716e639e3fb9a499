// The SW-P-08 link of `panelhost run`: --router-swp08 ADDRESS:PORT with --swp08-matrix N and
// --swp08-level N (wire numbers, default 0 and 0) puts the first device in front of an
// SW-P-08 router; --serve-swp08 PORT serves the simulated router to SW-P-08 controllers.
// docs/swp08.md describes both.
#pragma once

#include "panelhost/router_link.h"

namespace panelhost {

link_protocol swp08LinkProtocol();

}  // namespace panelhost
