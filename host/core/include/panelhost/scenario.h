// The scenario language: one step a line, to set up the router, send events to the panel
// and check what it does. `panelhost replay` runs files of it on a virtual clock, `panelhost
// run` reads it at a prompt. the README describes every step.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "panelhost/router_config.h"

namespace panelhost {

class host_session;

enum class step_kind {
  // set-up, before the panel starts
  config,      // config FILE
  router,      // router DEVICE "NAME" SOURCES DESTINATIONS
  no_routers,  // router none
  // set-up, at any time
  name,        // name DEVICE DATABASE INDEX "TEXT"
  crosspoint,  // crosspoint DEVICE DESTINATION SOURCE
  // the panel
  start,  // start
  stop,   // stop
  // events
  choose,     // choose LIST INDEX
  press,      // press BUTTON
  event,      // event PANEL CONTROL MESSAGE
  tick,       // tick ID
  wait,       // wait MS
  revertive,  // revertive DEVICE INDEX VALUE ["TEXT"]
  route,      // route DEVICE SOURCE DESTINATION
  query,      // query ["TEXT"]
  raw,        // raw CODE [NUMBER]
  // looking
  show,  // show
  skip,  // skip
  // expectations
  expect_command,     // expect COMMAND TEXT
  expect_nothing,     // expect nothing
  expect_control,     // expect control NAME PROPERTY VALUE
  expect_answer,      // expect answer null | expect answer "TEXT"
  expect_crosspoint,  // expect crosspoint DEVICE DESTINATION SOURCE
  expect_timer,       // expect timer ID INTERVAL | expect timer ID stopped
  expect_warning,     // expect warning "PART OF THE TEXT"
};

struct scenario_step {
  step_kind kind = step_kind::show;
  int line = 0;        // 1-based line in its file
  std::string source;  // the line as written, for messages
  std::vector<std::string> texts;
  std::vector<int> numbers;
  bool flag = false;  // expect answer null / expect timer stopped / revertive without text
};

struct scenario_parse {
  bool ok = false;
  std::vector<scenario_step> steps;
  std::string error;  // "file:line: what" when !ok
};

// Reads a whole scenario; the first malformed line makes it fail.
scenario_parse parseScenario(const std::string& text, const std::string& origin);
// Reads one line (for the prompt). Blank lines and comments give ok with no step.
scenario_parse parseScenarioLine(const std::string& line, const std::string& origin, int lineNo);

// Carries out steps on a session, keeping what the module sent that no expectation has
// matched yet.
class scenario_runner {
 public:
  // `origin` names the file in messages; `baseDir` resolves relative file names (config);
  // ${base} in expected command texts stands for the session's base path.
  // Interactive (the prompt of `run`): steps and commands are not echoed (the live printer
  // shows them) and host warnings do not fail the next step.
  scenario_runner(std::string origin, std::string baseDir, std::ostream& out,
                  bool interactive = false);

  // Set-up steps act on `config` before the session exists.
  bool applySetup(const scenario_step& step, router_config& config, std::string& failure);
  static bool isSetupOnly(step_kind kind);
  static bool needsPanel(step_kind kind);

  // Carries out a step (the wait step on the session's virtual clock). False with
  // `failure` ("file:line: expected ..., came ...") when it does not hold or is refused.
  bool run(const scenario_step& step, host_session& session, std::string& failure);
  // Checks that every host warning so far was expected.
  bool checkWarnings(host_session& session, std::string& failure);
  // Takes note of commands and warnings that came since the last call (and prints them).
  void collect(host_session& session);

  // Prints the controls as a screen.
  static void printScreen(const host_session& session, std::ostream& out);

  // The sequence of the latest command taken note of.
  std::uint64_t commandsSeen() const { return commandsSeen_; }

 private:
  std::string where(const scenario_step& step) const;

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

// Runs one scenario file in virtual time; prints its transcript to `out`. True when every
// expectation holds; otherwise `failure` says where and what.
struct replay_options {
  std::string modulePath;
  std::string basePath;
  std::string configPath;  // a router configuration instead of the built-in one
};
bool replayScenarioFile(const std::string& path, const replay_options& options, std::ostream& out,
                        std::string& failure);

}  // namespace panelhost
