// `panelhost validate`: runs named checks against a panel module, each through the contract
// monitor, and reports every check as passed, failed, crashed or skipped.
// Its command line is the program's (host/app/validate_command.cpp).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace panelhost {

struct validate_check_info {
  std::string name;
  std::string description;
};

// Every check, in the order they run.
const std::vector<validate_check_info>& validateChecks();

// Every check with what it means, one a line, in the columns of the run's report.
void listValidateChecks(std::ostream& out);

enum class check_status { passed, failed, crashed, timedOut, skipped };
const char* statusName(check_status status);

struct check_result {
  std::string name;
  check_status status = check_status::skipped;
  std::string message;  // why it failed, crashed or was skipped; notes for a pass
};

struct validate_options {
  std::string modulePath;  // empty: the panel module beside the executable
  // The panel's layout file (empty: the module's own beside it, else this panel's) and
  // router configuration (empty: the built-in router), which say what the checks exercise.
  std::string layoutPath;
  std::string configPath;
  // Queries the panel answers, asked besides the host's own and the names its layout gives.
  std::vector<std::string> queries;
  std::vector<std::string> checks;  // empty: every check
  std::uint32_t seed = 0;
  bool seedGiven = false;  // false: a fresh seed, printed so that the run can be replayed
  int iterations = 1000;   // events of the random soak
  // Each check runs in a child process of its own (this program again, or `childProgram`,
  // with --in-process), so that a crash or a hang is reported as such and the run goes on.
  bool isolate = true;
  std::string childProgram;    // empty: this executable
  double timeoutSeconds = 60;  // per check in a child process
  int memoryLimitMb = 4096;    // address space of each child process; 0: none
  int cpuLimitSeconds = 120;   // processor time of each child process; 0: none
  std::string childChannel;    // set in such a child: where it reports
};

// Runs the chosen checks, one report line each on `out`, then a summary. An unknown check
// name gives no results and a message on `out`.
std::vector<check_result> runValidate(const validate_options& options, std::ostream& out);

// 0 when every result passed, else 1.
int validateExitCode(const std::vector<check_result>& results);

// Whether this build runs under the address sanitizer: a check's child then has no memory
// limit (the sanitizer reserves far more address space than any limit allows), and a check
// that reads freed memory stops there.
bool builtWithAddressSanitizer();

}  // namespace panelhost
