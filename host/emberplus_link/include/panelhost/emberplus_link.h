// The Ember+ link of `panelhost run`: --serve-emberplus PORT serves the simulated router to
// Ember+ consumers; --router-emberplus ADDRESS MATRIX (or "emberplus" in the router
// configuration) backs a device with a provider's matrix. The run glue of host/router_link
// serves it on the links' one network thread; whatever reaches the panel goes through the
// live session's queue.
#pragma once

#include "panelhost/router_link.h"

namespace panelhost {

link_protocol emberplusLinkProtocol();

}  // namespace panelhost
