// The Ember+ link of `panelhost run`: --serve-emberplus PORT serves the simulated router to
// Ember+ consumers; --router-emberplus ADDRESS MATRIX (or "emberplus" in the router
// configuration) backs a device with a provider's matrix. One network thread serves both;
// whatever reaches the panel goes through the live session's queue.
#pragma once

#include "panelhost/run_extension.h"

namespace panelhost {

run_extension emberplusRunExtension();

}  // namespace panelhost
