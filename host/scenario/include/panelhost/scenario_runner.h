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
struct step_definition;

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
  // `failure` ("file:line: expected ..., came ...") when it does not hold or is refused, or
  // when a step before it caused a warning that no expectation took (that step's line).
  bool run(const scenario_step& step, host_session& session, std::string& failure);
  // Checks that every host warning so far was expected; one that came since the last step
  // fails at that step's line.
  bool checkWarnings(host_session& session, std::string& failure);
  // Takes note of commands and warnings that came since the last call (and prints them).
  void collect(host_session& session);
  // The module's answer to the latest query step (none: it answered null, or none was sent).
  const std::optional<std::string>& lastAnswer() const { return lastAnswer_; }

 private:
  friend const std::vector<step_definition>& stepDefinitions();

  struct warning_seen {
    int line;  // of the step that caused it
    std::string text;
  };

  std::string where(int line) const;
  bool failOnUnexpectedWarning(std::string& failure) const;

  // The steps' actions, as the table in steps.cpp names them; each false with `error` (for an
  // expectation: what it expected and what came).
  bool setUpConfig(const scenario_step& step, router_config& config, std::string& error);
  bool setUpRouter(const scenario_step& step, router_config& config, std::string& error);
  bool setUpNoRouters(const scenario_step& step, router_config& config, std::string& error);
  bool setUpName(const scenario_step& step, router_config& config, std::string& error);
  bool setUpCrosspoint(const scenario_step& step, router_config& config, std::string& error);
  bool runName(const scenario_step& step, host_session& session, std::string& error);
  bool runCrosspoint(const scenario_step& step, host_session& session, std::string& error);
  bool runStart(const scenario_step& step, host_session& session, std::string& error);
  bool runStop(const scenario_step& step, host_session& session, std::string& error);
  bool runChoose(const scenario_step& step, host_session& session, std::string& error);
  bool runPress(const scenario_step& step, host_session& session, std::string& error);
  bool runEvent(const scenario_step& step, host_session& session, std::string& error);
  bool runTick(const scenario_step& step, host_session& session, std::string& error);
  bool runWait(const scenario_step& step, host_session& session, std::string& error);
  bool runRevertive(const scenario_step& step, host_session& session, std::string& error);
  bool runRoute(const scenario_step& step, host_session& session, std::string& error);
  bool runQuery(const scenario_step& step, host_session& session, std::string& error);
  bool runRaw(const scenario_step& step, host_session& session, std::string& error);
  bool runShow(const scenario_step& step, host_session& session, std::string& error);
  bool runSkip(const scenario_step& step, host_session& session, std::string& error);
  bool expectCommand(const scenario_step& step, host_session& session, std::string& error);
  bool expectReply(const scenario_step& step, host_session& session, std::string& error);
  bool expectNothing(const scenario_step& step, host_session& session, std::string& error);
  bool expectControl(const scenario_step& step, host_session& session, std::string& error);
  bool expectAnswer(const scenario_step& step, host_session& session, std::string& error);
  bool expectCrosspoint(const scenario_step& step, host_session& session, std::string& error);
  bool expectTimer(const scenario_step& step, host_session& session, std::string& error);
  bool expectWarning(const scenario_step& step, host_session& session, std::string& error);
  bool expectLink(const scenario_step& step, host_session& session, std::string& error);

  std::string origin_;
  std::string baseDir_;
  std::ostream& out_;
  bool interactive_;
  // A command the panel sent, and what the host replied (null when not `replied`).
  struct sent {
    std::string text;
    bool replied = false;
    std::string reply;
  };
  // Interactive: at most the latest session_state::kCommandsKept, as the host keeps.
  std::deque<sent> unmatched_;
  std::optional<sent> lastMatched_;  // what the latest `expect TEXT` took
  std::vector<warning_seen> unexpectedWarnings_;
  int line_ = 0;                    // of the step being run, or the latest
  std::uint64_t commandsSeen_ = 0;  // sequences
  std::uint64_t warningsSeen_ = 0;
  std::uint64_t eventsSeen_ = 0;
  std::optional<std::string> lastAnswer_;
  bool asked_ = false;
};

}  // namespace panelhost
