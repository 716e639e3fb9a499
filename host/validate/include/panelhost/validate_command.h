// `panelhost validate` once its command line is read: what it does with its options and the
// exit code it ends with. Reading the command line is the program's.
#pragma once

#include <iosfwd>

#include "panelhost/validate.h"

namespace panelhost {

struct validate_command {
  validate_options options;  // `isolate` is set from `inProcess`
  bool list = false;         // --list: the checks with what each one means, none run
  bool inProcess = false;    // --in-process: the checks in this process, no child per check
};

// Lists the checks, or runs the chosen ones reporting on `out`, and gives the program's exit
// code: 0 when every check passed or only the list was asked for, else 1. A check's child
// process (options.childChannel set) reports to its parent, and ends with 1 only when it
// could not take its channel.
int runValidateCommand(const validate_command& command, std::ostream& out);

}  // namespace panelhost
