// What the `show` step draws: the panel's controls, each router's crosspoints changed since
// start (and its link, when it has one) and the running timers.
#pragma once

#include <ostream>

namespace panelhost {

class host_session;

void printScreen(const host_session& session, std::ostream& out);

}  // namespace panelhost
