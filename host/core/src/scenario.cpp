/*
 * Reads a line-based script into steps and plays them against a host_session. Set-up steps change
 * a router_config until the first step that needs a panel; then the session is opened with that
 * config and the remaining steps go to scenario_runner::run(). After each action collect() moves
 * new commands and warnings into the runner, where expect steps consume them: commands strictly in
 * order, warnings by a part of their text. A warning nobody expected fails the next action or the
 * end of the replay. Interactive use prints less, bounds what is kept and forgives such warnings.
 */
#include "panelhost/scenario.h"

#include <cctype>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>

#include "panelhost/host_session.h"
#include "panelhost/module_library.h"
#include "panelhost/text_rules.h"

namespace panelhost {
namespace {

// `quoted` tells a text from a keyword or number: "null" in quotes is a text, bare null is not.
struct token {
  std::string text;
  bool quoted = false;
};

// Thrown by the parsing helpers with the bare reason; parseScenarioLine() catches it and puts
// origin and line number in front.
struct line_error {
  std::string why;
};

// Splits at blanks and tabs. The line press "Take 1" gives two tokens, the second quoted and with
// its blank kept; "" gives an empty quoted token. A # has no meaning here, so a remark after a
// step counts as further words.
std::vector<token> tokenize(const std::string& line) {
  std::vector<token> out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    token t;
    if (line[i] == '"') {
      t.quoted = true;
      ++i;
      // The loop also ends at the end of the line, so a found closing quote has to be remembered.
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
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
      if (!closed)
        throw line_error{"a quoted text is not closed"};
      // Text such as "A"B is refused instead of being split silently into two words.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        throw line_error{"a quoted text runs into the next word"};
      }
    } else {
      // A quote inside an unquoted word is an ordinary character: ab"c is one word.
      while (i < line.size() && line[i] != ' ' && line[i] != '\t')
        t.text += line[i++];
    }
    out.push_back(t);
  }
  return out;
}

// A number in quotes is refused, even if its digits would parse.
int toNumber(const token& t, const char* what) {
  int value = 0;
  if (t.quoted || !detail::parseDecimal(t.text, value))
    throw line_error{std::string(what) + " is not a number: " + detail::clipped(t.text)};
  return value;
}

// Counts the words after the step's own. `t` must hold at least that one word, or size() - 1 would
// wrap around.
void arity(const std::vector<token>& t, std::size_t least, std::size_t most, const char* shape) {
  if (t.size() - 1 < least || t.size() - 1 > most) {
    throw line_error{"expected: " + std::string(shape)};
  }
}

// Names follow the router file's rules.
void checkName(const std::string& name, const char* what) {
  if (detail::hasControlCharacter(name)) {
    throw line_error{std::string(what) +
                     " may hold no control character (tab, ...): it goes into command texts"};
  }
}

// The cast matters: std::isupper is undefined for a negative char, which a non-ASCII byte can be.
bool isCommandCode(const std::string& word) {
  return word.size() == 2 && std::isupper(static_cast<unsigned char>(word[0])) &&
         std::isupper(static_cast<unsigned char>(word[1]));
}

// Also drops the carriage return of a CRLF file, which is read in binary and split at line feeds
// only.
std::string trimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  return s;
}

// The line must hold something besides blanks, since t[0] is read unchecked; parseScenarioLine()
// sees to that. run() and applySetup() read numbers and texts by position, so their order here is
// a contract with both. Throws line_error.
scenario_step parseLine(const std::string& raw, int lineNo) {
  scenario_step step;
  step.line = lineNo;
  step.source = trimEnd(raw);
  const std::string line = step.source;
  // "expect TP '...'" keeps the command text exactly as written.
  {
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t'))
      ++lead;
    // Needs a blank after the word; with a tab the line goes to the tokenizer below.
    if (line.compare(lead, 7, "expect ") == 0) {
      std::size_t at = lead + 7;
      while (at < line.size() && line[at] == ' ')
        ++at;
      // The code must stand alone: expect CE '1' 'Take' is stored from CE on, with its quotes and
      // inner blanks, while expect CEX falls through to the tokenizer and is refused there as an
      // unknown expectation.
      if (isCommandCode(line.substr(at, 2)) && (at + 2 == line.size() || line[at + 2] == ' ')) {
        step.kind = step_kind::expect_command;
        step.texts.push_back(line.substr(at));
        return step;
      }
    }
  }
  const std::vector<token> t = tokenize(line);
  const std::string& word = t[0].text;
  auto text = [&](std::size_t i) { return t[i].text; };
  if (word == "config") {
    arity(t, 1, 1, "config FILE");
    step.kind = step_kind::config;
    step.texts.push_back(text(1));
  } else if (word == "router") {
    // Only the bare word is the keyword; router "none" fails the word count below.
    if (t.size() == 2 && t[1].text == "none" && !t[1].quoted) {
      step.kind = step_kind::no_routers;
    } else {
      arity(t, 4, 4, "router DEVICE \"NAME\" SOURCES DESTINATIONS, or router none");
      step.kind = step_kind::router;
      step.numbers = {toNumber(t[1], "the device"), toNumber(t[3], "the sources"),
                      toNumber(t[4], "the destinations")};
      step.texts.push_back(text(2));
      // Checked while parsing, so a bad size is reported with its line before a panel is opened.
      if (step.numbers[0] < 1 || step.numbers[0] > kMaxDeviceNumber)
        throw line_error{"the device number must be from 1 to " + std::to_string(kMaxDeviceNumber)};
      if (step.numbers[1] < 1 || step.numbers[1] > kMaxRouterSize || step.numbers[2] < 1 ||
          step.numbers[2] > kMaxRouterSize) {
        throw line_error{"sources and destinations must be from 1 to " +
                         std::to_string(kMaxRouterSize)};
      }
      checkName(step.texts[0], "a device name");
      if (step.texts[0].empty())
        throw line_error{"empty device name"};
    }
  } else if (word == "name") {
    arity(t, 4, 4, "name DEVICE DATABASE INDEX \"TEXT\"");
    step.kind = step_kind::name;
    // Only parsed here; whether device, database and index exist is decided when the step runs,
    // against the config or the host.
    step.numbers = {toNumber(t[1], "the device"), toNumber(t[2], "the database"),
                    toNumber(t[3], "the index")};
    step.texts.push_back(text(4));
    checkName(step.texts[0], "a name");
  } else if (word == "crosspoint") {
    arity(t, 3, 3, "crosspoint DEVICE DESTINATION SOURCE");
    step.kind = step_kind::crosspoint;
    step.numbers = {toNumber(t[1], "the device"), toNumber(t[2], "the destination"),
                    toNumber(t[3], "the source")};
  } else if (word == "start" || word == "stop" || word == "show" || word == "skip") {
    arity(t, 0, 0, word.c_str());
    step.kind = word == "start"  ? step_kind::start
                : word == "stop" ? step_kind::stop
                : word == "show" ? step_kind::show
                                 : step_kind::skip;
  } else if (word == "choose") {
    arity(t, 2, 2, "choose LIST INDEX");
    step.kind = step_kind::choose;
    step.texts.push_back(text(1));
    step.numbers.push_back(toNumber(t[2], "the index"));
  } else if (word == "press") {
    arity(t, 1, 1, "press BUTTON");
    step.kind = step_kind::press;
    step.texts.push_back(text(1));
  } else if (word == "event") {
    arity(t, 3, 3, "event PANEL CONTROL MESSAGE");
    step.kind = step_kind::event;
    step.texts = {text(1), text(2), text(3)};
  } else if (word == "tick") {
    arity(t, 1, 1, "tick ID");
    step.kind = step_kind::tick;
    step.numbers.push_back(toNumber(t[1], "the timer id"));
  } else if (word == "wait") {
    arity(t, 1, 1, "wait MS");
    step.kind = step_kind::wait;
    step.numbers.push_back(toNumber(t[1], "the time"));
    if (step.numbers[0] < 0)
      throw line_error{"cannot wait a negative time"};
  } else if (word == "revertive") {
    arity(t, 3, 4, "revertive DEVICE INDEX VALUE [\"TEXT\"]");
    step.kind = step_kind::revertive;
    step.numbers = {toNumber(t[1], "the device"), toNumber(t[2], "the index"),
                    toNumber(t[3], "the value")};
    // Pushed even when left out, so run() can read texts[0] without a check.
    step.texts.push_back(t.size() == 5 ? text(4) : std::string());
  } else if (word == "route") {
    arity(t, 3, 3, "route DEVICE SOURCE DESTINATION");
    step.kind = step_kind::route;
    step.numbers = {toNumber(t[1], "the device"), toNumber(t[2], "the source"),
                    toNumber(t[3], "the destination")};
  } else if (word == "query") {
    arity(t, 0, 1, "query [\"TEXT\"]");
    step.kind = step_kind::query;
    step.texts.push_back(t.size() == 2 ? text(1) : std::string());
  } else if (word == "raw") {
    arity(t, 1, 2, "raw CODE [NUMBER]");
    step.kind = step_kind::raw;
    // A missing number becomes 0, so there are always two.
    step.numbers = {toNumber(t[1], "the code"), t.size() == 3 ? toNumber(t[2], "the number") : 0};
  } else if (word == "expect") {
    if (t.size() < 2)
      throw line_error{"expect what?"};
    const std::string& what = t[1].text;
    if (what == "nothing") {
      arity(t, 1, 1, "expect nothing");
      step.kind = step_kind::expect_nothing;
    } else if (what == "control") {
      arity(t, 4, 4, "expect control NAME PROPERTY VALUE");
      step.kind = step_kind::expect_control;
      step.texts = {text(2), text(3), text(4)};
    } else if (what == "answer") {
      arity(t, 2, 2, "expect answer null, or expect answer \"TEXT\"");
      step.kind = step_kind::expect_answer;
      // Bare null expects no answer; "null" in quotes expects that text. Other bare words are
      // refused, so a forgotten quote cannot pass for a text.
      step.flag = !t[2].quoted && t[2].text == "null";
      if (!step.flag && !t[2].quoted)
        throw line_error{"expect answer null, or a \"quoted\" text"};
      step.texts.push_back(text(2));
    } else if (what == "crosspoint") {
      arity(t, 4, 4, "expect crosspoint DEVICE DESTINATION SOURCE");
      step.kind = step_kind::expect_crosspoint;
      step.numbers = {toNumber(t[2], "the device"), toNumber(t[3], "the destination"),
                      toNumber(t[4], "the source")};
    } else if (what == "timer") {
      arity(t, 3, 3, "expect timer ID INTERVAL, or expect timer ID stopped");
      step.kind = step_kind::expect_timer;
      step.numbers.push_back(toNumber(t[2], "the timer id"));
      step.flag = !t[3].quoted && t[3].text == "stopped";
      // -1 stands for stopped. run() compares it directly with timerInterval(), and its message
      // shows negative values as "stopped".
      step.numbers.push_back(step.flag ? -1 : toNumber(t[3], "the interval"));
    } else if (what == "warning") {
      arity(t, 2, 2, "expect warning \"PART OF THE TEXT\"");
      step.kind = step_kind::expect_warning;
      step.texts.push_back(text(2));
    } else {
      throw line_error{
          "expect a command text (two capitals, e.g. expect CE '1' 'Take'), or "
          "expect nothing, control, answer, crosspoint, timer or warning"};
    }
  } else {
    throw line_error{"unknown step '" + detail::clipped(word) + "'"};
  }
  return step;
}

// A # makes a comment only as the first character that is not blank. The characters skipped here
// match those trimEnd() removes, so a line that passes leaves parseLine() at least one token.
bool blankOrComment(const std::string& line) {
  for (char c : line) {
    if (c == '#')
      return true;
    if (c != ' ' && c != '\t' && c != '\r')
      return false;
  }
  return true;
}

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Takes the forms of both systems on either one: a leading slash or backslash, or a colon in
// second place as in C:\x.
bool isAbsolute(const std::string& path) {
  return !path.empty() &&
         (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

}  // namespace

// A blank line or comment is ok with no steps; any other line gives exactly one step or an error
// text.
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

// Stops at the first bad line. Blank lines and comments are counted too, so line numbers in
// messages match the file.
scenario_parse parseScenario(const std::string& text, const std::string& origin) {
  scenario_parse result;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    scenario_parse one = parseScenarioLine(line, origin, lineNo);
    if (!one.ok) {
      result.error = one.error;
      return result;
    }
    for (scenario_step& s : one.steps)
      result.steps.push_back(std::move(s));
  }
  result.ok = true;
  return result;
}

// baseDir is put in front of a relative path in a config step.
scenario_runner::scenario_runner(std::string origin, std::string baseDir, std::ostream& out,
                                 bool interactive)
    : origin_(std::move(origin)),
      baseDir_(std::move(baseDir)),
      out_(out),
      interactive_(interactive) {}

std::string scenario_runner::where(const scenario_step& step) const {
  return origin_ + ":" + std::to_string(step.line) + ": ";
}

// These steps are refused by run(), as the routers are fixed once a session exists.
bool scenario_runner::isSetupOnly(step_kind kind) {
  return kind == step_kind::config || kind == step_kind::router || kind == step_kind::no_routers;
}

// name and crosspoint work on both sides: before the panel they change the config, afterwards the
// host. Every other kind that is not for set-up makes the replay open the session.
bool scenario_runner::needsPanel(step_kind kind) {
  return !isSetupOnly(kind) && kind != step_kind::name && kind != step_kind::crosspoint;
}

// Steps build on each other in file order. A config step replaces the whole config, so router,
// name and crosspoint lines above it are lost.
bool scenario_runner::applySetup(const scenario_step& step, router_config& config,
                                 std::string& failure) {
  switch (step.kind) {
    case step_kind::config: {
      const std::string path =
          isAbsolute(step.texts[0]) ? step.texts[0] : baseDir_ + "/" + step.texts[0];
      router_config_result read = readRouterConfigFile(path);
      if (!read.ok) {
        failure = where(step) + read.error;
        return false;
      }
      config = read.config;
      return true;
    }
    case step_kind::no_routers:
      config.devices.clear();
      return true;
    case step_kind::router: {
      device_config d;
      d.device = step.numbers[0];
      d.name = step.texts[0];
      d.sources = step.numbers[1];
      d.destinations = step.numbers[2];
      completeDevice(d);
      config.replace(std::move(d));
      return true;
    }
    case step_kind::name:
    case step_kind::crosspoint: {
      std::string error;
      const bool ok =
          step.kind == step_kind::name
              ? config.rename(step.numbers[0], step.numbers[1], step.numbers[2], step.texts[0],
                              error)
              : config.setCrosspoint(step.numbers[0], step.numbers[1], step.numbers[2], error);
      if (!ok)
        failure = where(step) + error;
      return ok;
    }
    default:
      failure = where(step) + "not a set-up step";
      return false;
  }
}

namespace {

// Calls `take` for each entry newer than `seen` (a sequence), oldest first, and moves `seen`
// on. Entries the host no longer keeps are passed over.
template <typename Entry, typename Take>
void takeNewer(const std::deque<Entry>& entries, std::uint64_t& seen, Take take) {
  if (entries.empty() || entries.back().sequence <= seen)
    return;
  // Relies on sequences without gaps. With entries 5 to 9 and seen = 6, i is 7 - 5 = 2, which is
  // entry 7. With seen = 2, entries 3 and 4 are gone already, so i is 0 and it begins at 5. The
  // test before the subtraction keeps the unsigned value from wrapping.
  const std::uint64_t first = entries.front().sequence;
  std::size_t i = seen + 1 > first ? static_cast<std::size_t>(seen + 1 - first) : 0;
  for (; i < entries.size(); ++i)
    take(entries[i]);
  seen = entries.back().sequence;
}

}  // namespace

// May be called at any time: the three seen marks let each entry through once. The output is
// grouped as commands, events, warnings, not in the order they happened. Events are only printed;
// commands and warnings are also kept for expect steps.
void scenario_runner::collect(host_session& session) {
  takeNewer(session.host().commands(), commandsSeen_, [&](const command_record& c) {
    if (!interactive_) {
      out_ << "      > " << c.text;
      if (c.replied)
        out_ << "    = " << detail::quoted(c.reply);
      out_ << "\n";
    }
    unmatched_.push_back(c.text);
    // In interactive use nobody has to consume the commands, so the oldest are dropped beyond the
    // limit.
    if (interactive_ && unmatched_.size() > session_state::kCommandsKept)
      unmatched_.pop_front();
  });
  takeNewer(session.host().events(), eventsSeen_, [&](const host_event& e) {
    if (!interactive_)
      out_ << "      < " << e.text << "\n";
  });
  takeNewer(session.host().warnings(), warningsSeen_, [&](const host_warning& w) {
    if (!interactive_)
      out_ << "      ! " << w.source << ": " << w.text << "\n";
    unexpectedWarnings_.push_back(w.source + ": " + w.text);
    if (interactive_ && unexpectedWarnings_.size() > session_state::kWarningsKept)
      unexpectedWarnings_.erase(unexpectedWarnings_.begin());
  });
}

// For the end of a replay: run() looks for leftover warnings only ahead of an action, so those of
// the last action would go unseen.
bool scenario_runner::checkWarnings(host_session& session, std::string& failure) {
  collect(session);
  if (unexpectedWarnings_.empty())
    return true;
  failure = origin_ + ": a warning no step expected: " + unexpectedWarnings_.front();
  return false;
}

// Plays one step and returns false with `failure` filled when it is refused or an expectation does
// not hold. Cases that end with break share the check of `ok` and the collect() at the bottom.
bool scenario_runner::run(const scenario_step& step, host_session& session, std::string& failure) {
  // Rests on the order of step_kind: expect_command must be the first expectation, with only
  // expectations after it. A new action has to be declared before it.
  const bool expectation = step.kind >= step_kind::expect_command;
  if (!expectation) {
    collect(session);
    // Interactively, old warnings are dropped instead of failing, so expect warning there looks
    // only at what came since the last action began.
    if (interactive_)
      unexpectedWarnings_.clear();
    // Only warnings block the next action. Commands not yet matched stay queued, so several
    // actions may run before their commands are expected.
    if (!unexpectedWarnings_.empty()) {
      failure = where(step) +
                "before this step came a warning no step expected: " + unexpectedWarnings_.front();
      return false;
    }
  }
  if (!interactive_)
    out_ << std::setw(5) << step.line << " | " << step.source << "\n";
  std::string error;
  bool ok = true;
  switch (step.kind) {
    case step_kind::config:
    case step_kind::router:
    case step_kind::no_routers:
      failure = where(step) + "the router can only be set up before the panel starts";
      return false;
    case step_kind::name:
      ok = session.host().setName(step.numbers[0], step.numbers[1], step.numbers[2], step.texts[0],
                                  error);
      break;
    case step_kind::crosspoint:
      ok = session.host().setCrosspoint(step.numbers[0], step.numbers[1], step.numbers[2], error);
      break;
    case step_kind::start:
      ok = session.start(error);
      break;
    case step_kind::stop:
      // Stopping a panel that is not running counts as a refused step.
      if (!session.alive()) {
        ok = false;
        error = "the panel is not running";
      } else {
        session.stop();
      }
      break;
    case step_kind::choose:
      ok = session.choose(step.texts[0], step.numbers[0], error);
      break;
    case step_kind::press:
      ok = session.press(step.texts[0], error);
      break;
    case step_kind::event:
      ok = session.controlEvent(step.texts[0], step.texts[1], step.texts[2],
                                "event " + step.texts[1], error);
      break;
    case step_kind::tick:
      ok = session.tick(step.numbers[0], error);
      break;
    case step_kind::wait:
      // Moves the session's clock, without a real pause here: wait 500 at clock 1200 advances to
      // 1700.
      session.advanceTo(session.now() + step.numbers[0]);
      break;
    case step_kind::revertive:
      ok = session.revertive(step.numbers[0], step.numbers[1], step.numbers[2], step.texts[0],
                             error);
      break;
    case step_kind::route:
      ok = session.route(step.numbers[0], step.numbers[1], step.numbers[2], error);
      break;
    case step_kind::query:
      // Lets expect answer tell "never asked" from a null answer, which is an empty lastAnswer_.
      asked_ = true;
      ok = session.query(step.texts[0], lastAnswer_, error);
      if (ok)
        out_ << (interactive_ ? "= " : "      = ")
             << (lastAnswer_ ? detail::quoted(*lastAnswer_) : "null") << "\n";
      break;
    case step_kind::raw:
      ok = session.raw(step.numbers[0], step.numbers[1], error);
      break;
    case step_kind::show:
      // Prints what is still pending ahead of the screen.
      collect(session);
      printScreen(session, out_);
      break;
    // Forgets the commands up to here; warnings stay and still have to be expected.
    case step_kind::skip:
      collect(session);
      unmatched_.clear();
      break;
    case step_kind::expect_command: {
      collect(session);
      // Stands for the session's base path, so a scenario need not name a folder of one machine.
      const std::string expected = replaceAll(step.texts[0], "${base}", session.basePath());
      if (unmatched_.empty()) {
        failure = where(step) + "expected " + expected + "\n  but the panel sent nothing more";
        return false;
      }
      // Only the oldest unmatched command is compared. If the panel sent A and then B, expecting B
      // first fails; A has to be expected or skipped.
      if (unmatched_.front() != expected) {
        failure = where(step) + "expected " + expected + "\n  but came  " + unmatched_.front();
        return false;
      }
      unmatched_.pop_front();
      break;
    }
    case step_kind::expect_nothing:
      collect(session);
      if (!unmatched_.empty()) {
        failure = where(step) + "expected no further command\n  but came " + unmatched_.front();
        if (unmatched_.size() > 1) {
          failure += " (and " + std::to_string(unmatched_.size() - 1) + " more)";
        }
        return false;
      }
      break;
    case step_kind::expect_control: {
      const control_state* c = session.host().control(step.texts[0]);
      if (c == nullptr) {
        failure = where(step) + "the panel shows no control " + detail::quoted(step.texts[0]);
        return false;
      }
      std::string actual;
      bool set = true;
      // enabled is a field of the control, not a property, so it is compared as the text true or
      // false.
      if (step.texts[1] == "enabled") {
        actual = c->enabled ? "true" : "false";
      } else {
        const auto found = c->properties.find(step.texts[1]);
        set = found != c->properties.end();
        if (set)
          actual = found->second;
      }
      // A property that is not set fails even against an empty expected text.
      if (!set || actual != step.texts[2]) {
        failure = where(step) + "expected " + step.texts[0] + " " + step.texts[1] + " " +
                  detail::quoted(step.texts[2]) + "\n  but it is " +
                  (set ? detail::quoted(actual) : "not set");
        return false;
      }
      break;
    }
    case step_kind::expect_answer: {
      if (!asked_) {
        failure = where(step) + "no query was sent before this expectation";
        return false;
      }
      const std::string got = lastAnswer_ ? detail::quoted(*lastAnswer_) : "null";
      const std::string want = step.flag ? "null" : detail::quoted(step.texts[0]);
      // The second test compares null against text directly, so the two stay apart however they
      // are printed.
      if (got != want || (step.flag != !lastAnswer_)) {
        failure = where(step) + "expected the answer " + want + "\n  but it was " + got;
        return false;
      }
      break;
    }
    case step_kind::expect_crosspoint: {
      const device_config* d = session.host().routers().byNumber(step.numbers[0]);
      // Checked before the index below is formed: destinations count from 1, so destination 3 is
      // crosspoints[2].
      if (d == nullptr || step.numbers[1] < 1 || step.numbers[1] > d->destinations) {
        failure = where(step) + "no destination " + std::to_string(step.numbers[1]) +
                  " on device " + std::to_string(step.numbers[0]);
        return false;
      }
      const int actual = d->crosspoints[static_cast<std::size_t>(step.numbers[1] - 1)];
      if (actual != step.numbers[2]) {
        failure = where(step) + "expected source " + std::to_string(step.numbers[2]) +
                  " on destination " + std::to_string(step.numbers[1]) + "\n  but it carries " +
                  std::to_string(actual);
        return false;
      }
      break;
    }
    case step_kind::expect_timer: {
      const int interval = session.host().timerInterval(step.numbers[0]);
      if (interval != step.numbers[1]) {
        auto say = [](int v) {
          return v < 0 ? std::string("stopped") : "every " + std::to_string(v) + " ms";
        };
        failure = where(step) + "expected timer " + std::to_string(step.numbers[0]) + " " +
                  say(step.numbers[1]) + "\n  but it is " + say(interval);
        return false;
      }
      break;
    }
    case step_kind::expect_warning: {
      collect(session);
      // Looks through all waiting warnings, not just the oldest, and uses up the first match, so
      // the same warning sent twice needs two steps. An empty part matches whatever comes first.
      for (auto it = unexpectedWarnings_.begin(); it != unexpectedWarnings_.end(); ++it) {
        if (it->find(step.texts[0]) != std::string::npos) {
          unexpectedWarnings_.erase(it);
          return true;
        }
      }
      failure = where(step) + "expected a warning holding " + detail::quoted(step.texts[0]) +
                (unexpectedWarnings_.empty() ? "\n  but none came"
                                             : "\n  but came " + unexpectedWarnings_.front());
      return false;
    }
  }
  // Reached by actions only with `ok` false; expectations return their own failure above.
  if (!ok) {
    failure = where(step) + "refused: " + error;
    return false;
  }
  // Collected right away, so the output of a step stands beneath its own line.
  collect(session);
  return true;
}

// Draws from one copy of the state. Without a layout it prints a single line and leaves out
// routers and timers too.
void scenario_runner::printScreen(const host_session& session, std::ostream& out) {
  const session_state s = session.state();
  if (s.panel.empty()) {
    out << "  (no layout shown)\n";
    return;
  }
  out << "  +-- panel " << s.panel << ": " << s.title << "  (clock " << s.nowMs << " ms)\n";
  for (const control_state& c : s.controls) {
    // std::left stays on until std::right at the end of the row; the step numbers printed with
    // setw elsewhere need the latter.
    out << "  | " << std::left << std::setw(14) << c.name << std::setw(7) << c.kind << " ";
    const auto prop = [&c](const char* name) -> std::string {
      const auto found = c.properties.find(name);
      return found == c.properties.end() ? std::string() : found->second;
    };
    if (c.kind == "list") {
      const std::string select = prop("select");
      int index = -1;
      detail::parseDecimal(select, index);
      // Entries count from 1: select 3 shows items[2], while 0 or a number beyond the list shows
      // as none chosen.
      if (index >= 1 && static_cast<std::size_t>(index) <= c.items.size()) {
        out << std::setw(4) << index << " "
            << detail::quoted(c.items[static_cast<std::size_t>(index - 1)]);
      } else {
        out << "(none chosen)";
      }
      out << "  [" << c.items.size() << " entries]";
    } else if (c.kind == "button") {
      out << (c.enabled ? "[ enabled ]" : "[disabled ]");
      const std::string sheet = prop("statesheet");
      if (!sheet.empty())
        out << "  " << sheet;
    } else {
      out << detail::quoted(prop("text"));
      if (!c.enabled)
        out << "  (disabled)";
    }
    out << std::right << "\n";
  }
  for (const router_state& r : s.routers) {
    // Only crosspoints that differ from the initial routers are listed. For a device, or a
    // destination, that the initial set lacks, the crosspoint counts as changed.
    const device_config* start = session.host().initialRouters().byNumber(r.device);
    std::string changes;
    for (std::size_t d = 0; d < r.crosspoints.size(); ++d) {
      if (start != nullptr && d < start->crosspoints.size() &&
          start->crosspoints[d] == r.crosspoints[d]) {
        continue;
      }
      const int src = r.crosspoints[d];
      // Both numbers print from 1: index 0 carrying source 3 gives "1 <- 3", followed by the name
      // in sourceNames[2] if there is one.
      changes += "  " + std::to_string(d + 1) + " <- " + std::to_string(src);
      if (src >= 1 && static_cast<std::size_t>(src) <= r.sourceNames.size()) {
        changes += " " + detail::quoted(r.sourceNames[static_cast<std::size_t>(src - 1)]);
      }
    }
    if (!r.link.empty())
      out << "  +-- router " << r.device << " link to " << r.linkTarget << ": " << r.link << "\n";
    out << "  +-- router " << r.device << " " << detail::quoted(r.name) << ": "
        << (changes.empty() ? std::string("no crosspoint changed") : "changed" + changes) << "\n";
  }
  out << "  +-- timers:";
  if (s.timers.empty())
    out << " none";
  for (const timer_state& t : s.timers)
    out << " " << t.id << " every " << t.intervalMs << " ms;";
  out << "\n";
}

// Returns true when every step passed and no warning was left over, before or after the panel
// stopped; otherwise `failure` says why.
bool replayScenarioFile(const std::string& path, const replay_options& options, std::ostream& out,
                        std::string& failure) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    failure = path + ": cannot open the file";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // The whole file is parsed before anything runs, so a mistake in the last line is found before
  // the module is loaded.
  const scenario_parse parsed = parseScenario(text.str(), path);
  if (!parsed.ok) {
    failure = parsed.error;
    return false;
  }
  // Later sources win: the default, then the file from the options, then the scenario's own set-up
  // steps.
  router_config config = defaultRouterConfig();
  if (!options.configPath.empty()) {
    router_config_result read = readRouterConfigFile(options.configPath);
    if (!read.ok) {
      failure = read.error;
      return false;
    }
    config = read.config;
  }
  out << "== " << path << "\n";
  scenario_runner runner(path, folderOf(path), out);
  std::unique_ptr<host_session> session;
  // Opens the session with the config as built so far. The panel is also started here, unless the
  // step that caused it is start itself; null stands for the end of the file.
  auto begin = [&](const scenario_step* step) {
    host_session_options o;
    o.modulePath = options.modulePath;
    o.basePath = options.basePath;
    o.config = config;
    std::string error;
    session = host_session::open(o, error);
    if (!session) {
      failure = path + ": " + error;
      return false;
    }
    // Called before either way of starting, so it is in force for what the start itself brings.
    session->host().keepAllHistory();
    if (step != nullptr && step->kind == step_kind::start)
      return true;  // the step starts it
    if (!session->start(error)) {
      failure = path + ": " + error;
      return false;
    }
    out << "      (panel started)\n";
    return true;
  };
  for (const scenario_step& step : parsed.steps) {
    if (!session) {
      if (!scenario_runner::needsPanel(step.kind)) {
        // Echoed here because run(), which prints the other steps, needs a session.
        out << std::setw(5) << step.line << " | " << step.source << "\n";
        if (!runner.applySetup(step, config, failure))
          return false;
        continue;
      }
      if (!begin(&step))
        return false;
    }
    if (!runner.run(step, *session, failure))
      return false;
  }
  // A scenario of set-up steps alone, or an empty one, still starts the panel, so it tests that
  // the module starts with that config.
  if (!session && !begin(nullptr))
    return false;
  // Checked while the panel still runs, so a warning from the last step is reported ahead of the
  // stop.
  if (!runner.checkWarnings(*session, failure))
    return false;
  // The scenario's own stop step may have ended it already.
  if (session->alive()) {
    out << "      (panel stopped)\n";
    session->stop();
  }
  // Stopping can bring warnings of its own, hence the second check.
  return runner.checkWarnings(*session, failure);
}

}  // namespace panelhost
