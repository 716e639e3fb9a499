// The table of the scenario language's steps: what the reader, the runner, the prompt's help
// and docs/scenario-language.md all take a step's word, syntax and meaning from.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "panelhost/router_config.h"
#include "panelhost/scenario.h"

namespace panelhost {

class host_session;
class scenario_runner;

// A line's words after the step's own word(s).
struct step_token {
  std::string text;
  bool quoted = false;
};

struct step_words {
  std::vector<step_token> args;
  std::string rest;  // the line after the step's word(s), as written
};

// What a reader throws for a malformed line.
struct line_error {
  std::string why;
};

// The words of a line; quoted texts may hold blanks, \" and \\.
std::vector<step_token> tokenize(const std::string& line);

// The count of words of a step that reads the rest of its line as written (expect TEXT).
constexpr std::size_t kAsWritten = static_cast<std::size_t>(-1);

// Writes a step's words after its own word(s), so that the reader reads them back as they
// were. No line can hold a control character: a text is cut before its first one.
class line_writer {
 public:
  void number(int value);
  // Bare when it reads back bare (choose Sources 12), quoted otherwise.
  void word(const std::string& text);
  // Quoted, as the syntax shows it (name 7 0 12 "Camera 12").
  void quoted(const std::string& text);
  // A part of a text (expect warning "PART"): a cut still finds what it was cut from.
  void quotedPart(const std::string& text);
  // A command's text (expect TEXT): as written when it reads back so, quoted otherwise.
  void commandText(const std::string& text);
  const std::string& words() const { return words_; }
  // A text was cut: the line says less than the step.
  bool cut() const { return cut_; }

 private:
  std::string carried(const std::string& text, bool part);
  std::string words_;
  bool cut_ = false;
};

struct step_definition {
  step_kind kind;
  const char* word;  // "choose", or two words: "router none", "expect control"
  const char* syntax;
  const char* help;                 // one line, for the prompt
  std::size_t leastArgs, mostArgs;  // words after the step's word(s), or kAsWritten
  // Fills the step's fields from its words (their count already checked); throws line_error.
  void (*read)(const step_words& words, scenario_step& step);
  // Writes what `read` reads; null for a step of no words.
  void (*write)(const scenario_step& step, line_writer& line);
  // Before the panel starts; null for a step that needs the panel.
  bool (scenario_runner::*setUp)(const scenario_step& step, router_config& config,
                                 std::string& error);
  // With the panel; null for a step that only sets the router up. An expectation says what it
  // expected and what came; any other step says why it was refused.
  bool (scenario_runner::*run)(const scenario_step& step, host_session& session,
                               std::string& error);
  // It only looks: it neither causes warnings nor lets earlier unexpected ones pass.
  bool expectation;
};

// Every step, in the order docs/scenario-language.md lists them.
const std::vector<step_definition>& stepDefinitions();
const step_definition& definitionOf(step_kind kind);

}  // namespace panelhost
