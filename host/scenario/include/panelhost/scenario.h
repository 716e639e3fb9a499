// The scenario language: one step a line, to set up the router, send events to the panel
// and check what it does. `panelhost replay` runs files of it on a virtual clock
// (panelhost/replay.h), `panelhost run` reads it at a prompt; scenario_runner carries the
// steps out. docs/scenario-language.md describes every step.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace panelhost {

// The steps; the table in src/steps.cpp gives each its word, syntax, reader and action.
enum class step_kind {
  config,
  router,
  no_routers,
  name,
  crosspoint,
  start,
  stop,
  choose,
  press,
  event,
  tick,
  wait,
  revertive,
  route,
  query,
  raw,
  show,
  skip,
  expect_command,
  expect_reply,
  expect_nothing,
  expect_control,
  expect_answer,
  expect_crosspoint,
  expect_timer,
  expect_warning,
  expect_link,
};

// One step. Each kind sets the fields its syntax names; the others keep their defaults.
struct scenario_step {
  step_kind kind = step_kind::show;
  int line = 0;         // 1-based line in its file
  std::string written;  // the line as written, for messages

  std::string file;      // config
  std::string name;      // router: the device's name; name: the entry's new name
  std::string panel;     // event
  std::string control;   // choose, press, event, expect control
  std::string message;   // event
  std::string property;  // expect control
  std::string text;      // revertive and query ("" when none); what expectations compare
                         // (expect link: the state, "none" for a device with no link;
                         // expect answer and reply: "" for null)
  int device = 0;
  int sources = 0;          // router
  int destinations = 0;     // router
  int database = 0;         // name
  int index = 0;            // name, choose, revertive
  int destination = 0;      // crosspoint, route, expect crosspoint
  int source = 0;           // crosspoint, route, expect crosspoint
  int value = 0;            // revertive; raw: the number it carries (0 when none)
  int code = 0;             // raw
  int timer = 0;            // tick, expect timer
  int ms = 0;               // wait; expect timer: the interval, -1 when stopped
  bool answerNull = false;  // expect answer or reply null (not the text "null")
};

struct scenario_parse {
  bool ok = false;
  std::vector<scenario_step> steps;
  std::string error;  // "file:line: what" when !ok
};

// The most a scenario may hold, far above any written by hand or by a script, and below what
// would make its steps and transcript a memory hazard.
constexpr std::size_t kMaxScenarioBytes = 2 * 1024 * 1024;
constexpr int kMaxScenarioLines = 50000;

// Reads a whole scenario; the first malformed line, or a text past the limits above, makes
// it fail.
scenario_parse parseScenario(const std::string& text, const std::string& origin);
// Reads the scenario file at `path` (a regular file, see readInputFile); one with no step is
// refused too, as it would check nothing.
scenario_parse readScenarioFile(const std::string& path);
// Reads one line (for the prompt). Blank lines and comments give ok with no step.
scenario_parse parseScenarioLine(const std::string& line, const std::string& origin, int lineNo);

// The line that reads back as `step` (its `line` and `written` aside), texts quoted as the
// reader takes them. No line holds a control character: a text is cut before its first one,
// and a step that says less for it is written as a comment (`expect warning` takes the part
// before the cut). Every kind has its row, so every step can be written.
std::string scenarioLine(const scenario_step& step);
// `text` as comment lines, whatever it holds: each of its lines (a '\n' ends one) begins
// with "# ", and every other control character in it (a CR, a tab, an escape, ...) is written
// as \xNN, so that no part of it reads as a step. A text with no line break is one line; a
// break that ends the text adds none.
std::vector<std::string> scenarioComment(const std::string& text);
// An expected command text as a replay compares it: each ${base} stands for `basePath`
// ("${base}/" for it and its own separator: a backslash after C:\Panels, nothing after a
// base path that ends in one), each ${$} for a '$'; anything else is as written.
std::string withBasePath(const std::string& text, const std::string& basePath);
// How a recording writes a command text so that withBasePath gives it back whole: the base
// path, where it is a folder in a path (a separator follows), as ${base} ("${base}/" with
// its own separator), so that the file replays wherever the module is, on any system; and a
// '$' that would begin either as ${$}. A name that is the base path alone stays as it is.
std::string basePathWritten(const std::string& text, const std::string& basePath);
// The same step, wherever it was read (`line` and `written` aside).
bool sameStep(const scenario_step& a, const scenario_step& b);

// Steps that set the router up before the panel starts, and steps that need no panel (the
// set-up ones, and name and crosspoint, which may also come before it starts).
bool isSetupOnly(step_kind kind);
bool needsPanel(step_kind kind);

// How each step is written and a line of help, in the order of the language's docs.
struct step_info {
  const char* syntax;  // e.g. "choose LIST INDEX"
  const char* help;
};
std::vector<step_info> stepInfos();
// The prompt's help: every step it can take, a line each.
std::string stepHelp();

}  // namespace panelhost
