/*
 * Prints the usage summary for a start with no arguments and ends with a failing exit code. It
 * waits for a line of input only when the console is the program's own, so a start from an
 * existing prompt returns at once.
 */
#include "start_help.h"

#include <iostream>
#include <string>

#include "program_console.h"

namespace panelhost {

int startWithoutArguments() {
  std::cout << "panelhost " PANELHOST_VERSION
               ": loads a panel module as the panel host does and plays the host's part\n"
               "(layout, router, timers), showing every command the panel sends.\n"
               "\n"
               "  panelhost run               the module beside panelhost, with a prompt and "
               "its web page\n"
               "  panelhost replay FILE.scn   checks a recorded session (run --record FILE.scn)\n"
               "  panelhost validate          checks the module against the host contract\n"
               "  panelhost --help            every command; panelhost run --help: its options\n"
               "\n"
               "panelhost is a console program: start it from a command prompt.\n"
            << std::flush;
  if (consoleIsOwn()) {
    std::cout << "Press Enter to close this window." << std::flush;
    std::string line;
    // What is read is not looked at, so end of input ends the wait just as Enter does.
    std::getline(std::cin, line);
  }
  return 1;
}

}  // namespace panelhost
