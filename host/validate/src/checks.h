// The checks behind `panelhost validate`, each a function of the module under test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "panel_profile.h"
#include "panelhost/validate.h"

namespace panelhost {

struct check_context {
  std::string modulePath;
  const panel_profile* profile = nullptr;  // what the checks exercise; never null in a check
  std::uint32_t seed = 0;
  int iterations = 0;
};

struct check_outcome {
  check_outcome() = default;
  check_outcome(check_status status_, std::string message_, std::string doing_ = "")
      : status(status_), message(std::move(message_)), doing(std::move(doing_)) {}

  check_status status = check_status::passed;
  std::string message;
  std::string doing;  // of a check that timed out: what it was doing then (see noteProgress)
};

struct check_definition {
  validate_check_info info;
  bool takesSeed;  // its events come from --seed, which is printed so that it can be replayed
  // It creates the script through the factory with a host, so it cannot run once the
  // factory has hung.
  bool needsScript;
  check_outcome (*run)(const check_context& context);
};

// What a check notes while the factory runs with a host, and while the module loads.
inline constexpr char kInTheFactory[] = "in the factory";
inline constexpr char kLoadingTheModule[] = "loading the module";

const std::vector<check_definition>& checkDefinitions();

// The column of check names in validate's lines: the longest name and two blanks.
int checkNameWidth();

// What the check is doing now (loading, the factory, an event, the destructor, unloading),
// so that a check that hangs can say where; sent to the parent when the check runs in a
// child process of its own.
void noteProgress(const std::string& what);

// Ends the running check at once with `outcome`, for a module whose calls can no longer be
// trusted to return cleanly: a child process reports and exits; in this process the report
// goes to what setInProcessEnd gave, and the run stops.
[[noreturn]] void endCheckNow(const check_outcome& outcome);
void setInProcessEnd(std::function<void(const check_outcome&)> report);

}  // namespace panelhost
