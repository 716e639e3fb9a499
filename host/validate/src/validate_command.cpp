#include "panelhost/validate_command.h"

#include <vector>

namespace panelhost {

int runValidateCommand(const validate_command& command, std::ostream& out) {
  if (command.list) {
    listValidateChecks(out);
    return 0;
  }
  validate_options run = command.options;
  run.isolate = !command.inProcess;
  const std::vector<check_result> results = runValidate(run, out);
  if (!run.childChannel.empty()) {
    // The result went to the parent; a child that could not take its channel says so.
    return results.size() == 1 && results[0].name == "child" ? 1 : 0;
  }
  return validateExitCode(results);
}

}  // namespace panelhost
