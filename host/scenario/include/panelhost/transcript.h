// The transcript's lines, one for each command the module sent, event the host delivered
// and warning, alike in a replay's transcript and at the prompt of `run`:
//   > TP 'text=Camera 12' '1' 'SrcName'    = "REPLY"
//   < revertive 7 34 12 "Camera 12"
//   ! host: TP names no control of the layout: 'X'
#pragma once

#include <string>

#include "panelhost/session_state.h"

namespace panelhost {

// Without a line end.
std::string transcriptLine(const command_record& command);
std::string transcriptLine(const host_event& event);
std::string transcriptLine(const host_warning& warning);

}  // namespace panelhost
