/*
 * Holds the scenario language as one table: each step's words, syntax, help, argument counts,
 * reader, writer and the runner members that carry it out. A reader turns the words of a line into
 * scenario_step fields and throws line_error on a bad value; scenarioLine goes the other way,
 * looking up the row and letting its writer append the words through a line_writer. Reader and
 * writer of a row must agree on the order and meaning of the fields, or a written step reads back
 * as another one. The questions about a kind and the help texts are answered from the same table.
 */
#include "steps.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <tuple>

#include "panelhost/scenario_runner.h"
#include "panelhost/text_rules.h"

namespace panelhost {
namespace {

// A quoted token is refused even if it holds digits: 12 reads as 12, "12" throws. Ranges are left
// to the caller; `what` only names the argument in the message.
int toNumber(const step_token& t, const char* what) {
  int value = 0;
  if (t.quoted || !detail::parseDecimal(t.text, value)) {
    throw line_error{std::string(what) + " is not a number: " + detail::inQuotes(t.text)};
  }
  return value;
}

// Names follow the router file's rules.
void checkName(const std::string& name, const char* what) {
  // An empty name passes here: readRouter refuses it on its own, readName takes it.
  if (detail::hasControlCharacter(name)) {
    throw line_error{std::string(what) +
                     " may hold no control character (tab, ...): it goes into command texts"};
  }
}

// Quotes turn a keyword into plain text, so "null" in quotes is not the word null.
bool isWord(const step_token& t, const char* word) {
  return !t.quoted && t.text == word;
}

// The casts matter: std::isupper is undefined for a negative char, which a byte above 127 can be.
bool isCommandCode(const std::string& word) {
  return word.size() == 2 && std::isupper(static_cast<unsigned char>(word[0])) &&
         std::isupper(static_cast<unsigned char>(word[1]));
}

// Declared ahead because readExpectCommand needs it for its message, while its body reads the
// table, which in turn names the readers.
std::string expectWords();

// Like the other readers, this one indexes args without looking at their number: the minimum count
// in the step's table row has to cover each index used unconditionally.
void readConfig(const step_words& w, scenario_step& s) {
  s.file = w.args[0].text;
}

void readRouter(const step_words& w, scenario_step& s) {
  s.device = toNumber(w.args[0], "the device");
  s.name = w.args[1].text;
  s.sources = toNumber(w.args[2], "the sources");
  s.destinations = toNumber(w.args[3], "the destinations");
  if (s.device < 1 || s.device > kMaxDeviceNumber) {
    throw line_error{"the device number must be from 1 to " + std::to_string(kMaxDeviceNumber)};
  }
  // Both sizes are at least 1, so a device read here has at least one source and one destination.
  if (s.sources < 1 || s.sources > kMaxRouterSize || s.destinations < 1 ||
      s.destinations > kMaxRouterSize) {
    throw line_error{"sources and destinations must be from 1 to " +
                     std::to_string(kMaxRouterSize)};
  }
  checkName(s.name, "a device name");
  if (s.name.empty()) {
    throw line_error{"empty device name"};
  }
}

// Only the text is checked; database and index are taken as any number.
void readName(const step_words& w, scenario_step& s) {
  s.device = toNumber(w.args[0], "the device");
  s.database = toNumber(w.args[1], "the database");
  s.index = toNumber(w.args[2], "the index");
  s.name = w.args[3].text;
  checkName(s.name, "a name");
}

// The destination comes before the source, the reverse of route: crosspoint 7 34 12 and route 7 12
// 34 both mean source 12 on destination 34. The expect crosspoint step shares this reader.
void readCrosspoint(const step_words& w, scenario_step& s) {
  s.device = toNumber(w.args[0], "the device");
  s.destination = toNumber(w.args[1], "the destination");
  s.source = toNumber(w.args[2], "the source");
}

void readChoose(const step_words& w, scenario_step& s) {
  s.control = w.args[0].text;
  s.index = toNumber(w.args[1], "the index");
}

void readPress(const step_words& w, scenario_step& s) {
  s.control = w.args[0].text;
}

void readEvent(const step_words& w, scenario_step& s) {
  s.panel = w.args[0].text;
  s.control = w.args[1].text;
  s.message = w.args[2].text;
}

void readTick(const step_words& w, scenario_step& s) {
  s.timer = toNumber(w.args[0], "the timer id");
}

// A wait of 0 is accepted. Below zero, ms has a meaning only in expect timer, where -1 stands for
// stopped.
void readWait(const step_words& w, scenario_step& s) {
  s.ms = toNumber(w.args[0], "the time");
  if (s.ms < 0) {
    throw line_error{"cannot wait a negative time"};
  }
}

// For a crosspoint, index is the destination and value the source, which is how the session
// recorder takes them. A missing fourth argument and an empty one both leave text empty, and the
// writer omits it for either.
void readRevertive(const step_words& w, scenario_step& s) {
  s.device = toNumber(w.args[0], "the device");
  s.index = toNumber(w.args[1], "the index");
  s.value = toNumber(w.args[2], "the value");
  s.text = w.args.size() == 4 ? w.args[3].text : std::string();
}

void readRoute(const step_words& w, scenario_step& s) {
  s.device = toNumber(w.args[0], "the device");
  s.source = toNumber(w.args[1], "the source");
  s.destination = toNumber(w.args[2], "the destination");
}

void readQuery(const step_words& w, scenario_step& s) {
  s.text = w.args.empty() ? std::string() : w.args[0].text;
}

// A missing number counts as 0, and writeRaw leaves a 0 out, so raw 5 0 is written back as raw 5.
void readRaw(const step_words& w, scenario_step& s) {
  s.code = toNumber(w.args[0], "the code");
  s.value = w.args.size() == 2 ? toNumber(w.args[1], "the number") : 0;
}

// The command text exactly as written, quotes and all.
void readExpectCommand(const step_words& w, scenario_step& s) {
  // Works on the rest of the line, not on args, as splitting into tokens could not give back the
  // text character by character. The blanks between the step's word and the text are not part of
  // it.
  std::size_t at = 0;
  while (at < w.rest.size() && (w.rest[at] == ' ' || w.rest[at] == '\t')) {
    ++at;
  }
  if (at == w.rest.size()) {
    throw line_error{"expect what?"};
  }
  const std::string text = w.rest.substr(at);
  // Any text, quoted: one the module sent that is no command (the host only warns of it).
  if (text[0] == '"') {
    // Tokenizing takes off the quotes and undoes the escapes. More than one token means something
    // follows the closing quote, which is refused.
    const std::vector<step_token> quoted = tokenize(text);
    if (quoted.size() != 1) {
      throw line_error{"expect \"TEXT\" takes one quoted text"};
    }
    s.text = quoted[0].text;
    return;
  }
  // After the two capitals the text must end or go on with a blank: CE and CE '1' pass, CEx does
  // not. The size test keeps text[2] within the text.
  if (!isCommandCode(text.substr(0, 2)) || (text.size() > 2 && text[2] != ' ')) {
    throw line_error{"expect a command text (two capitals, e.g. expect CE '1' 'Take'), or " +
                     expectWords()};
  }
  s.text = text;
}

void readExpectControl(const step_words& w, scenario_step& s) {
  s.control = w.args[0].text;
  s.property = w.args[1].text;
  s.text = w.args[2].text;
}

// null, or a quoted text (which may be "null").
void readNullOrText(const step_words& w, scenario_step& s, const char* step) {
  // Three cases: bare null sets answerNull, "null" in quotes is the text null, and any other bare
  // word is refused. For null the text is left empty, so two null steps compare equal in sameStep.
  s.answerNull = isWord(w.args[0], "null");
  if (!s.answerNull && !w.args[0].quoted) {
    throw line_error{std::string(step) + " null, or a \"quoted\" text"};
  }
  s.text = s.answerNull ? std::string() : w.args[0].text;
}

void readExpectReply(const step_words& w, scenario_step& s) {
  readNullOrText(w, s, "expect reply");
}

void readExpectAnswer(const step_words& w, scenario_step& s) {
  readNullOrText(w, s, "expect answer");
}

void readExpectTimer(const step_words& w, scenario_step& s) {
  s.timer = toNumber(w.args[0], "the timer id");
  // The word stopped is kept as -1 in ms; writeExpectTimer turns a negative ms back into the word.
  s.ms = isWord(w.args[1], "stopped") ? -1 : toNumber(w.args[1], "the interval");
}

void readExpectWarning(const step_words& w, scenario_step& s) {
  s.text = w.args[0].text;
}

void readExpectLink(const step_words& w, scenario_step& s) {
  s.device = toNumber(w.args[0], "the device");
  // The state has to be one of these bare words; in quotes it is refused as well.
  for (const char* state : {"connecting", "live", "lost", "none"}) {
    if (isWord(w.args[1], state)) {
      s.text = state;
      return;
    }
  }
  throw line_error{"a link is connecting, live, lost or none, not " +
                   detail::inQuotes(w.args[1].text)};
}

// Each writes what the reader of the same row reads.
void writeConfig(const scenario_step& s, line_writer& l) {
  l.word(s.file);
}

void writeRouter(const scenario_step& s, line_writer& l) {
  l.number(s.device);
  // Names are put in quotes even where a bare word would do, as the step's syntax shows them.
  l.quoted(s.name);
  l.number(s.sources);
  l.number(s.destinations);
}

void writeName(const scenario_step& s, line_writer& l) {
  l.number(s.device);
  l.number(s.database);
  l.number(s.index);
  l.quoted(s.name);
}

// Serves both crosspoint and expect crosspoint, so the order must stay that of readCrosspoint:
// device, destination, source.
void writeCrosspoint(const scenario_step& s, line_writer& l) {
  l.number(s.device);
  l.number(s.destination);
  l.number(s.source);
}

void writeChoose(const scenario_step& s, line_writer& l) {
  l.word(s.control);
  l.number(s.index);
}

void writePress(const scenario_step& s, line_writer& l) {
  l.word(s.control);
}

void writeEvent(const scenario_step& s, line_writer& l) {
  l.word(s.panel);
  l.word(s.control);
  l.word(s.message);
}

void writeTick(const scenario_step& s, line_writer& l) {
  l.number(s.timer);
}

void writeWait(const scenario_step& s, line_writer& l) {
  l.number(s.ms);
}

void writeRevertive(const scenario_step& s, line_writer& l) {
  l.number(s.device);
  l.number(s.index);
  l.number(s.value);
  if (!s.text.empty()) {
    l.quoted(s.text);
  }
}

void writeRoute(const scenario_step& s, line_writer& l) {
  l.number(s.device);
  l.number(s.source);
  l.number(s.destination);
}

// An empty text is left out, since word() would write it as a pair of quotes; readQuery takes the
// missing argument as empty again.
void writeQuery(const scenario_step& s, line_writer& l) {
  if (!s.text.empty()) {
    l.word(s.text);
  }
}

void writeRaw(const scenario_step& s, line_writer& l) {
  l.number(s.code);
  if (s.value != 0) {
    l.number(s.value);
  }
}

void writeExpectCommand(const scenario_step& s, line_writer& l) {
  l.commandText(s.text);
}

void writeExpectControl(const scenario_step& s, line_writer& l) {
  l.word(s.control);
  l.word(s.property);
  l.word(s.text);
}

// The quotes tell a text from the keyword: a reply that reads null is written as "null", a missing
// one as bare null.
void writeNullOrText(const scenario_step& s, line_writer& l) {
  if (s.answerNull) {
    l.word("null");
  } else {
    l.quoted(s.text);
  }
}

void writeExpectTimer(const scenario_step& s, line_writer& l) {
  l.number(s.timer);
  if (s.ms < 0) {
    l.word("stopped");
  } else {
    l.number(s.ms);
  }
}

// The step matches a part of a warning, so a text cut at a control character is still a valid
// expectation; quotedPart therefore does not mark the line as cut.
void writeExpectWarning(const scenario_step& s, line_writer& l) {
  l.quotedPart(s.text);
}

void writeExpectLink(const scenario_step& s, line_writer& l) {
  l.number(s.device);
  l.word(s.text);
}

using runner = scenario_runner;

}  // namespace

// Each row gives kind, word, syntax, help, least and most arguments, reader, writer, the set-up
// member, the run member, and a flag that is true on the expect rows. Null members carry meaning:
// without a run member the step is set-up only, without a set-up member it counts as needing the
// panel; name and crosspoint have both. Rows without arguments have neither reader nor writer. The
// row order is also the order of the help. The table is built at the first call and lives until
// the program ends, so references to its rows stay valid.
const std::vector<step_definition>& stepDefinitions() {
  // clang-format off
  static const std::vector<step_definition> definitions = {
      // set-up, before the panel starts
      {step_kind::config, "config", "config FILE",
       "take the router configuration from FILE", 1, 1, readConfig, writeConfig,
       &runner::setUpConfig, nullptr, false},
      {step_kind::router, "router", "router DEVICE \"NAME\" SOURCES DESTINATIONS",
       "add a device, or replace the one with that number or name", 4, 4, readRouter,
       writeRouter, &runner::setUpRouter, nullptr, false},
      {step_kind::no_routers, "router none", "router none",
       "the host knows no device at all", 0, 0, nullptr, nullptr,
       &runner::setUpNoRouters, nullptr, false},
      // set-up, at any time
      {step_kind::name, "name", "name DEVICE DATABASE INDEX \"TEXT\"",
       "rename an entry of a name database (0 sources, 1 destinations)", 4, 4, readName,
       writeName, &runner::setUpName, &runner::runName, false},
      {step_kind::crosspoint, "crosspoint", "crosspoint DEVICE DESTINATION SOURCE",
       "change a crosspoint without a revertive", 3, 3, readCrosspoint, writeCrosspoint,
       &runner::setUpCrosspoint, &runner::runCrosspoint, false},
      // the panel
      {step_kind::start, "start", "start",
       "create the panel", 0, 0, nullptr, nullptr, nullptr, &runner::runStart, false},
      {step_kind::stop, "stop", "stop",
       "destroy the panel", 0, 0, nullptr, nullptr, nullptr, &runner::runStop, false},
      // events
      {step_kind::choose, "choose", "choose LIST INDEX",
       "the operator picks an entry (-1: none), e.g. choose Sources 12", 2, 2, readChoose,
       writeChoose, nullptr, &runner::runChoose, false},
      {step_kind::press, "press", "press BUTTON",
       "the operator presses a button, e.g. press Take", 1, 1, readPress, writePress,
       nullptr, &runner::runPress, false},
      {step_kind::event, "event", "event PANEL CONTROL MESSAGE",
       "any control event, e.g. event 1 Take press=1", 3, 3, readEvent, writeEvent,
       nullptr, &runner::runEvent, false},
      {step_kind::tick, "tick", "tick ID",
       "one tick of a timer now", 1, 1, readTick, writeTick, nullptr, &runner::runTick, false},
      {step_kind::wait, "wait", "wait MS",
       "let time pass, ticking the timers that fall due", 1, 1, readWait, writeWait,
       nullptr, &runner::runWait, false},
      {step_kind::revertive, "revertive", "revertive DEVICE INDEX VALUE [\"TEXT\"]",
       "a revertive straight to the panel", 3, 4, readRevertive, writeRevertive,
       nullptr, &runner::runRevertive, false},
      {step_kind::route, "route", "route DEVICE SOURCE DESTINATION",
       "another panel routes on the router", 3, 3, readRoute, writeRoute,
       nullptr, &runner::runRoute, false},
      {step_kind::query, "query", "query [\"TEXT\"]",
       "a host query, e.g. query return=all", 0, 1, readQuery, writeQuery,
       nullptr, &runner::runQuery, false},
      {step_kind::raw, "raw", "raw CODE [NUMBER]",
       "any event code with a number", 1, 2, readRaw, writeRaw, nullptr, &runner::runRaw,
       false},
      // looking and checking
      {step_kind::expect_command, "expect", "expect TEXT",
       "the next command is TEXT, e.g. expect CE '1' 'Take'", kAsWritten, kAsWritten,
       readExpectCommand, writeExpectCommand, nullptr, &runner::expectCommand, true},
      {step_kind::expect_reply, "expect reply", "expect reply null|\"TEXT\"",
       "the host's reply to the command the last expect TEXT took", 1, 1, readExpectReply,
       writeNullOrText, nullptr, &runner::expectReply, true},
      {step_kind::expect_nothing, "expect nothing", "expect nothing",
       "every command so far was matched", 0, 0, nullptr, nullptr,
       nullptr, &runner::expectNothing, true},
      {step_kind::skip, "skip", "skip",
       "forget the commands not matched yet", 0, 0, nullptr, nullptr, nullptr,
       &runner::runSkip, false},
      {step_kind::expect_control, "expect control", "expect control NAME PROPERTY VALUE",
       "a property of a control, e.g. expect control Take enabled true", 3, 3,
       readExpectControl, writeExpectControl, nullptr, &runner::expectControl, true},
      {step_kind::expect_answer, "expect answer", "expect answer null|\"TEXT\"",
       "the answer to the last query", 1, 1, readExpectAnswer, writeNullOrText,
       nullptr, &runner::expectAnswer, true},
      {step_kind::expect_crosspoint, "expect crosspoint",
       "expect crosspoint DEVICE DESTINATION SOURCE",
       "the router's crosspoint", 3, 3, readCrosspoint, writeCrosspoint,
       nullptr, &runner::expectCrosspoint, true},
      {step_kind::expect_timer, "expect timer", "expect timer ID INTERVAL|stopped",
       "a timer of the host", 2, 2, readExpectTimer, writeExpectTimer, nullptr,
       &runner::expectTimer, true},
      {step_kind::expect_warning, "expect warning", "expect warning \"PART\"",
       "a warning holding PART came", 1, 1, readExpectWarning, writeExpectWarning,
       nullptr, &runner::expectWarning, true},
      {step_kind::expect_link, "expect link", "expect link DEVICE connecting|live|lost|none",
       "the state of a device's link to an outside router", 2, 2, readExpectLink,
       writeExpectLink, nullptr, &runner::expectLink, true},
      {step_kind::show, "show", "show",
       "print the panel as a screen", 0, 0, nullptr, nullptr, nullptr, &runner::runShow,
       false},
  };
  // clang-format on
  return definitions;
}

// A kind added to step_kind without a row here ends the program as soon as one of its steps is
// written or asked about.
const step_definition& definitionOf(step_kind kind) {
  for (const step_definition& d : stepDefinitions()) {
    if (d.kind == kind) {
      return d;
    }
  }
  std::abort();  // every kind has a row
}

namespace {

std::string expectWords() {
  std::vector<std::string> words;
  for (const step_definition& d : stepDefinitions()) {
    const std::string word = d.word;
    // The blank in "expect " keeps out the plain expect row, and 7 is the length of that prefix:
    // expect timer gives timer.
    if (word.rfind("expect ", 0) == 0) {
      words.push_back(word.substr(7));
    }
  }
  std::string out = "expect";
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The first word follows a blank, the last one " or ", those between a comma: expect reply,
    // nothing, control, answer, crosspoint, timer, warning or link.
    out += (i == 0 ? " " : i + 1 == words.size() ? " or " : ", ") + words[i];
  }
  return out;
}

// An empty text would vanish from the line, a blank would split it in two, and a leading quote
// would start a quoted text. Tabs need no test, as carried() has cut the text before them.
bool readsBackBare(const std::string& text) {
  return !text.empty() && text[0] != '"' && text.find(' ') == std::string::npos;
}

// Quotes and backslashes inside get a backslash, so that they do not end the text or count as
// escapes: a"b becomes "a\"b".
std::string inLineQuotes(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

// Gives the text up to its first control character: Take, a tab and now become Take. Unless `part`
// allows a shortened text, cut_ is set, and one such cut marks the whole line, which scenarioLine
// then writes as a comment.
std::string line_writer::carried(const std::string& text, bool part) {
  const auto end = std::find_if(text.begin(), text.end(), [](char c) {
    return detail::hasControlCharacter(std::string(1, c));
  });
  if (end != text.end() && !part) {
    cut_ = true;
  }
  return std::string(text.begin(), end);
}

// Each of these methods puts a blank before its word, so the result can follow the step's own word
// directly.
void line_writer::number(int value) {
  words_ += " " + std::to_string(value);
}

// For arguments the reader takes bare or quoted: Take stays bare, Take 2 gets quotes, and an empty
// text becomes a pair of quotes.
void line_writer::word(const std::string& text) {
  const std::string t = carried(text, false);
  words_ += " " + (readsBackBare(t) ? t : inLineQuotes(t));
}

// Quotes even a single word, which readNullOrText depends on: it refuses a bare text.
void line_writer::quoted(const std::string& text) {
  words_ += " " + inLineQuotes(carried(text, false));
}

void line_writer::quotedPart(const std::string& text) {
  words_ += " " + inLineQuotes(carried(text, true));
}

void line_writer::commandText(const std::string& text) {
  const std::string t = carried(text, false);
  // Goes bare only in the form readExpectCommand takes bare. Other texts, an empty one included,
  // go in quotes, as does one that ends in a blank, so that its end can be seen. The order of the
  // tests matters: isCommandCode ensures two characters before t[2] and back() are reached.
  const bool asWritten =
      isCommandCode(t.substr(0, 2)) && (t.size() == 2 || t[2] == ' ') && t.back() != ' ';
  words_ += " " + (asWritten ? t : inLineQuotes(t));
}

// A cut step comes back as a line starting with #, which the session recorder looks for to tell a
// note from a step. A kind without a writer is its word alone, such as start.
std::string scenarioLine(const scenario_step& step) {
  const step_definition& d = definitionOf(step.kind);
  line_writer words;
  if (d.write != nullptr) {
    d.write(step, words);
  }
  const std::string line = d.word + words.words();
  // What is left of the step would do something else: it stays a note (one line: the
  // writer holds no control character).
  return words.cut()
             ? scenarioComment(line + " (a text cut at a control character, which no line holds)")
                   .front()
             : line;
}

// Returns at least one line, so front() on the result is valid: an empty text gives a single "# ".
// Two lines that end in a line break give two comments, not a third empty one, while an empty line
// in the middle is kept.
std::vector<std::string> scenarioComment(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find('\n', from);
    const std::string line = text.substr(from, end == std::string::npos ? end : end - from);
    // The largest possible limit is passed so that a long line is not shortened.
    lines.push_back("# " + detail::clipped(line, std::numeric_limits<std::size_t>::max()));
    // A line break that ends the text ends its last line.
    if (end == std::string::npos || end + 1 == text.size()) {
      return lines;
    }
    from = end + 1;
  }
}

// Fields that the kind does not use are compared too, so a reader must leave them at their
// defaults. A field added to scenario_step has to be added to this list, or steps that differ only
// there count as the same.
bool sameStep(const scenario_step& a, const scenario_step& b) {
  auto fields = [](const scenario_step& s) {
    return std::tie(s.kind, s.file, s.name, s.panel, s.control, s.message, s.property, s.text,
                    s.device, s.sources, s.destinations, s.database, s.index, s.destination,
                    s.source, s.value, s.code, s.timer, s.ms, s.answerNull);
  };
  return fields(a) == fields(b);
}

// True for config, router and router none.
bool isSetupOnly(step_kind kind) {
  return definitionOf(kind).run == nullptr;
}

// Also true for start, which creates the panel, so a caller that checks for a running panel has to
// treat start separately. False for the set-up steps, with name and crosspoint among them.
bool needsPanel(step_kind kind) {
  return definitionOf(kind).setUp == nullptr;
}

// Lists every row, including the set-up-only ones that stepHelp leaves out.
std::vector<step_info> stepInfos() {
  std::vector<step_info> out;
  for (const step_definition& d : stepDefinitions()) {
    out.push_back({d.syntax, d.help});
  }
  return out;
}

std::string stepHelp() {
  constexpr std::size_t kColumn = 30;  // where the help starts; a longer syntax has its own line
  std::string out = "Steps (as in scenario files; docs/scenario-language.md has them all):\n";
  for (const step_definition& d : stepDefinitions()) {
    if (d.run == nullptr) {
      continue;  // the prompt's router is set up by --config
    }
    std::string line = "  " + std::string(d.syntax);
    // A syntax of up to 26 characters fits beside its help: press BUTTON makes 14 with the indent
    // and gets 16 blanks. A longer one, such as that of revertive, has its help on the next line,
    // at the same column.
    line += line.size() + 2 <= kColumn ? std::string(kColumn - line.size(), ' ')
                                       : "\n" + std::string(kColumn, ' ');
    out += line + d.help + "\n";
  }
  // help and quit have no row in the table, so they are added by hand.
  return out + "  help, quit\n";
}

}  // namespace panelhost
