// The checks behind `panelhost validate`, each a function of the module under test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "panelhost/validate.h"

namespace panelhost {

struct check_context {
  std::string modulePath;
  std::uint32_t seed = 0;
  int iterations = 0;
};

struct check_outcome {
  check_status status = check_status::passed;
  std::string message;
};

struct check_definition {
  validate_check_info info;
  check_outcome (*run)(const check_context& context);
};

const std::vector<check_definition>& checkDefinitions();

// Runs `body`, in a child process when `isolate` is set and the platform has them, and
// turns a crash (a signal, an exception that escaped) into a `crashed` outcome.
check_outcome runGuarded(const std::function<check_outcome()>& body, bool isolate);

}  // namespace panelhost
