// Carries out scenario steps on a host session, keeping what the module sent that no
// expectation has matched yet.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "panelhost/router_config.h"
#include "panelhost/scenario.h"

namespace panelhost {

class host_session;

class scenario_runner {
 public:
  // `origin` names the file in messages; `baseDir` resolves relative file names (config);
  // ${base} in expected command texts stands for the session's base path. `out` gets the
  // transcript and what the steps print; it must outlive the runner.
  // Interactive (the prompt of `run`): steps and commands are not echoed (the live printer
  // shows them) and host warnings do not fail the next step.
  scenario_runner(std::string origin, std::string baseDir, std::ostream& out,
                  bool interactive = false);

  // Set-up steps act on `config` before the session exists.
  bool applySetup(const scenario_step& step, router_config& config, std::string& failure);

  // Carries out a step (the wait step on the session's virtual clock). False with
  // `failure` ("file:line: expected ..., came ...") when it does not hold or is refused.
  bool run(const scenario_step& step, host_session& session, std::string& failure);
  // Checks that every host warning so far was expected.
  bool checkWarnings(host_session& session, std::string& failure);
  // Takes note of commands and warnings that came since the last call (and prints them).
  void collect(host_session& session);

  // The sequence of the latest command taken note of.
  std::uint64_t commandsSeen() const { return commandsSeen_; }

 private:
  std::string where(const scenario_step& step) const;
  // The expectations; each false with `failure` when it does not hold.
  bool expectCommand(const scenario_step& step, host_session& session, std::string& failure);
  bool expectControl(const scenario_step& step, host_session& session, std::string& failure);
  bool expectAnswer(const scenario_step& step, std::string& failure) const;
  bool expectCrosspoint(const scenario_step& step, host_session& session,
                        std::string& failure) const;
  bool expectTimer(const scenario_step& step, host_session& session, std::string& failure) const;
  bool expectWarning(const scenario_step& step, host_session& session, std::string& failure);

  std::string origin_;
  std::string baseDir_;
  std::ostream& out_;
  bool interactive_;
  // Interactive: at most the latest session_state::kCommandsKept, as the host keeps.
  std::deque<std::string> unmatched_;
  std::vector<std::string> unexpectedWarnings_;
  std::uint64_t commandsSeen_ = 0;  // sequences
  std::uint64_t warningsSeen_ = 0;
  std::uint64_t eventsSeen_ = 0;
  std::optional<std::string> lastAnswer_;
  bool asked_ = false;
};

}  // namespace panelhost
