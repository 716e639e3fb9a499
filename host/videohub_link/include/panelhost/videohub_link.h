// The Videohub link of `panelhost run`: --router-videohub ADDRESS:PORT (or "videohub" in the
// router configuration) backs a device with a Videohub router; --serve-videohub PORT serves
// the simulated router's first device to Videohub clients.
#pragma once

#include "panelhost/router_link.h"

namespace panelhost {

link_protocol videohubLinkProtocol();

}  // namespace panelhost
