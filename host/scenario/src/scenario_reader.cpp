/*
 * Turns scenario text into steps. A line that is neither blank nor a comment is looked up in the
 * step table by its first two words or its first one, the rest is split into tokens unless the row
 * wants it as written, and the row's reader fills in the step. Faults within a line are thrown as
 * line_error and caught in parseScenarioLine, which puts the origin and line number in front. The
 * first fault ends the whole parse, and steps read before it stay in the result, so `ok` has to be
 * looked at first.
 */
#include <algorithm>
#include <sstream>

#include "panelhost/input_file.h"
#include "panelhost/router_config.h"
#include "panelhost/scenario.h"
#include "panelhost/text_rules.h"
#include "steps.h"

namespace panelhost {

// Splits at blanks and tabs, with a quoted text as one token: `TP "a \"b\"" 3` gives TP, a "b" and
// 3, the second marked as quoted. An empty pair of quotes still gives a token, with empty text.
// Throws line_error on a malformed quote.
std::vector<step_token> tokenize(const std::string& line) {
  std::vector<step_token> out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    step_token t;
    if (line[i] == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash that ends the line is added as plain text, and the quote is then reported as
        // not closed.
        if (c == '\\' && i < line.size()) {
          const char e = line[i++];
          if (e == '"' || e == '\\') {
            t.text += e;
          } else {
            throw line_error{"unknown escape \\" + detail::clipped(std::string(1, e)) +
                             " in a quoted text"};
          }
          continue;
        }
        t.text += c;
      }
      if (!closed) {
        throw line_error{"a quoted text is not closed"};
      }
      // Without this, "a"b would quietly become two tokens.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        throw line_error{"a quoted text runs into the next word"};
      }
    } else {
      // A quote inside a bare word is an ordinary character: ab"c stays one word.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        t.text += line[i++];
      }
    }
    out.push_back(t);
  }
  return out;
}

namespace {

// std::getline removes only the line feed, so lines of a CRLF file arrive with a carriage return
// at the end.
std::string trimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) {
    s.pop_back();
  }
  return s;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// The word at `at` as written (a quoted word is no step's word), and where the line goes on.
std::string wordAt(const std::string& line, std::size_t& at) {
  while (at < line.size() && isBlank(line[at])) {
    ++at;
  }
  const std::size_t begin = at;
  while (at < line.size() && !isBlank(line[at])) {
    ++at;
  }
  return line.substr(begin, at - begin);
}

// Lists the first words of the table's rows for the unknown-step message, each once and in table
// order, as in "a, b or c".
std::string stepWords() {
  std::vector<std::string> words;
  for (const step_definition& d : stepDefinitions()) {
    std::string word = d.word;
    word = word.substr(0, word.find(' '));
    if (std::find(words.begin(), words.end(), word) == words.end()) {
      words.push_back(word);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    out += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  }
  return out;
}

// The syntax of the step `word`, and of the steps it begins ("router none" for "router").
std::string syntaxesOf(const std::string& word) {
  std::string out;
  for (const step_definition& d : stepDefinitions()) {
    const std::string other = d.word;
    // The added space keeps out words that merely begin with the same letters.
    if (other == word || other.rfind(word + " ", 0) == 0) {
      out += (out.empty() ? "" : ", or ") + std::string(d.syntax);
    }
  }
  return out;
}

// The row for the line's first word, or its first two ("router none", "expect control").
const step_definition* definitionFor(const std::string& line, std::size_t& rest) {
  std::size_t at = 0;
  const std::string first = wordAt(line, at);
  std::size_t afterSecond = at;
  const std::string two = first + " " + wordAt(line, afterSecond);
  // Two-word rows are tried first, otherwise "router none" would be read as the step "router" with
  // the argument "none". On a line of one word `two` ends in a space and so cannot equal a
  // one-word row.
  for (const step_definition& d : stepDefinitions()) {
    if (two == d.word) {
      rest = afterSecond;
      return &d;
    }
  }
  for (const step_definition& d : stepDefinitions()) {
    if (first == d.word) {
      rest = at;
      return &d;
    }
  }
  throw line_error{"unknown step " + detail::inQuotes(first) + "; a step is " + stepWords()};
}

scenario_step parseLine(const std::string& raw, int lineNo) {
  scenario_step step;
  step.line = lineNo;
  step.written = trimEnd(raw);
  std::size_t rest = 0;
  // definitionFor throws when no row fits, so its result is never null here.
  const step_definition& d = *definitionFor(step.written, rest);
  step.kind = d.kind;
  step_words words;
  words.rest = step.written.substr(rest);
  // A row marked kAsWritten gets no tokens and no count check. Its reader works on `words.rest`,
  // which still begins with the blank after the step's word.
  if (d.mostArgs != kAsWritten) {
    words.args = tokenize(words.rest);
    if (words.args.size() < d.leastArgs || words.args.size() > d.mostArgs) {
      throw line_error{"expected: " + syntaxesOf(d.word)};
    }
  }
  if (d.read != nullptr) {
    d.read(words, step);
  }
  return step;
}

// A '#' starts a comment only as the first character that is not blank. Further along the line it
// belongs to the step.
bool blankOrComment(const std::string& line) {
  for (char c : line) {
    if (c == '#') {
      return true;
    }
    if (c != ' ' && c != '\t' && c != '\r') {
      return false;
    }
  }
  return true;
}

}  // namespace

// A blank line or comment is a success with no steps, so a caller must not count on finding one.
scenario_parse parseScenarioLine(const std::string& line, const std::string& origin, int lineNo) {
  scenario_parse result;
  if (blankOrComment(line)) {
    result.ok = true;
    return result;
  }
  try {
    result.steps.push_back(parseLine(line, lineNo));
    result.ok = true;
  } catch (const line_error& e) {
    result.error = origin + ":" + std::to_string(lineNo) + ": " + e.why;
  }
  return result;
}

scenario_parse parseScenario(const std::string& text, const std::string& origin) {
  scenario_parse result;
  if (text.size() > kMaxScenarioBytes) {
    result.error = inputTooLarge(origin, kMaxScenarioBytes, "a scenario");
    return result;
  }
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // Blank lines and comments count towards this limit too, since lineNo counts every line.
    if (lineNo > kMaxScenarioLines) {
      result.error = origin + ":" + std::to_string(lineNo) + ": more than " +
                     std::to_string(kMaxScenarioLines) + " lines, the most a scenario may hold";
      return result;
    }
    scenario_parse one = parseScenarioLine(line, origin, lineNo);
    if (!one.ok) {
      result.error = one.error;
      return result;
    }
    for (scenario_step& s : one.steps) {
      result.steps.push_back(std::move(s));
    }
  }
  result.ok = true;
  return result;
}

scenario_parse readScenarioFile(const std::string& path) {
  std::string text;
  scenario_parse result;
  if (!readInputFile(path, kMaxScenarioBytes, "a scenario", text, result.error)) {
    return result;
  }
  result = parseScenario(text, path);
  // parseScenario accepts text without steps. For a file that is an error, because its replay
  // would pass after merely starting and stopping the panel.
  if (result.ok && result.steps.empty()) {
    result.ok = false;
    result.error = path + ": no step (only blank lines and comments), so nothing to check";
  }
  return result;
}

}  // namespace panelhost
