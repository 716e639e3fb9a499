// What the contract monitor found, as a test prints it on failure: one finding a line, with
// the rule, the event that led to it and what was expected.
#pragma once

#include <string>

#include "panelhost/contract_monitor.h"

namespace testsupport {

inline std::string contractReport(const panelhost::contract_monitor& monitor) {
  std::string text;
  for (const panelhost::contract_violation& violation : monitor.violations()) {
    text += "[" + violation.rule + "] " + violation.event + ": " + violation.detail + "\n";
  }
  const std::size_t unkept = monitor.violationCount() - monitor.violations().size();
  if (unkept > 0) {
    text += "... and " + std::to_string(unkept) + " more\n";
  }
  return text;
}

}  // namespace testsupport
