// What `panelhost` does when it is started with no arguments.
#pragma once

namespace panelhost {

// Prints a short help: what the program is, its three commands and where to read more. In
// a console of its own (started from Explorer) it then waits for Enter, so that the window
// stays open to be read. Returns the exit code, 1: nothing was run.
int startWithoutArguments();

}  // namespace panelhost
