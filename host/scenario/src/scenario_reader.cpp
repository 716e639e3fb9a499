#include <cctype>
#include <sstream>

#include "panelhost/input_file.h"
#include "panelhost/router_config.h"
#include "panelhost/scenario.h"
#include "panelhost/text_rules.h"

namespace panelhost {
namespace {

struct token {
  std::string text;
  bool quoted = false;
};

struct line_error {
  std::string why;
};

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
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') {
        throw line_error{"a quoted text runs into the next word"};
      }
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t')
        t.text += line[i++];
    }
    out.push_back(t);
  }
  return out;
}

int toNumber(const token& t, const char* what) {
  int value = 0;
  if (t.quoted || !detail::parseDecimal(t.text, value))
    throw line_error{std::string(what) + " is not a number: " + detail::clipped(t.text)};
  return value;
}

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

bool isCommandCode(const std::string& word) {
  return word.size() == 2 && std::isupper(static_cast<unsigned char>(word[0])) &&
         std::isupper(static_cast<unsigned char>(word[1]));
}

std::string trimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.pop_back();
  return s;
}

scenario_step parseLine(const std::string& raw, int lineNo) {
  scenario_step step;
  step.line = lineNo;
  step.written = trimEnd(raw);
  const std::string line = step.written;
  // "expect TP '...'" keeps the command text exactly as written.
  {
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t'))
      ++lead;
    if (line.compare(lead, 7, "expect ") == 0) {
      std::size_t at = lead + 7;
      while (at < line.size() && line[at] == ' ')
        ++at;
      if (isCommandCode(line.substr(at, 2)) && (at + 2 == line.size() || line[at + 2] == ' ')) {
        step.kind = step_kind::expect_command;
        step.text = line.substr(at);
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
    step.file = text(1);
  } else if (word == "router") {
    if (t.size() == 2 && t[1].text == "none" && !t[1].quoted) {
      step.kind = step_kind::no_routers;
    } else {
      arity(t, 4, 4, "router DEVICE \"NAME\" SOURCES DESTINATIONS, or router none");
      step.kind = step_kind::router;
      step.device = toNumber(t[1], "the device");
      step.name = text(2);
      step.sources = toNumber(t[3], "the sources");
      step.destinations = toNumber(t[4], "the destinations");
      if (step.device < 1 || step.device > kMaxDeviceNumber)
        throw line_error{"the device number must be from 1 to " + std::to_string(kMaxDeviceNumber)};
      if (step.sources < 1 || step.sources > kMaxRouterSize || step.destinations < 1 ||
          step.destinations > kMaxRouterSize) {
        throw line_error{"sources and destinations must be from 1 to " +
                         std::to_string(kMaxRouterSize)};
      }
      checkName(step.name, "a device name");
      if (step.name.empty())
        throw line_error{"empty device name"};
    }
  } else if (word == "name") {
    arity(t, 4, 4, "name DEVICE DATABASE INDEX \"TEXT\"");
    step.kind = step_kind::name;
    step.device = toNumber(t[1], "the device");
    step.database = toNumber(t[2], "the database");
    step.index = toNumber(t[3], "the index");
    step.name = text(4);
    checkName(step.name, "a name");
  } else if (word == "crosspoint") {
    arity(t, 3, 3, "crosspoint DEVICE DESTINATION SOURCE");
    step.kind = step_kind::crosspoint;
    step.device = toNumber(t[1], "the device");
    step.destination = toNumber(t[2], "the destination");
    step.source = toNumber(t[3], "the source");
  } else if (word == "start" || word == "stop" || word == "show" || word == "skip") {
    arity(t, 0, 0, word.c_str());
    step.kind = word == "start"  ? step_kind::start
                : word == "stop" ? step_kind::stop
                : word == "show" ? step_kind::show
                                 : step_kind::skip;
  } else if (word == "choose") {
    arity(t, 2, 2, "choose LIST INDEX");
    step.kind = step_kind::choose;
    step.control = text(1);
    step.index = toNumber(t[2], "the index");
  } else if (word == "press") {
    arity(t, 1, 1, "press BUTTON");
    step.kind = step_kind::press;
    step.control = text(1);
  } else if (word == "event") {
    arity(t, 3, 3, "event PANEL CONTROL MESSAGE");
    step.kind = step_kind::event;
    step.panel = text(1);
    step.control = text(2);
    step.message = text(3);
  } else if (word == "tick") {
    arity(t, 1, 1, "tick ID");
    step.kind = step_kind::tick;
    step.timer = toNumber(t[1], "the timer id");
  } else if (word == "wait") {
    arity(t, 1, 1, "wait MS");
    step.kind = step_kind::wait;
    step.ms = toNumber(t[1], "the time");
    if (step.ms < 0)
      throw line_error{"cannot wait a negative time"};
  } else if (word == "revertive") {
    arity(t, 3, 4, "revertive DEVICE INDEX VALUE [\"TEXT\"]");
    step.kind = step_kind::revertive;
    step.device = toNumber(t[1], "the device");
    step.index = toNumber(t[2], "the index");
    step.value = toNumber(t[3], "the value");
    step.text = t.size() == 5 ? text(4) : std::string();
  } else if (word == "route") {
    arity(t, 3, 3, "route DEVICE SOURCE DESTINATION");
    step.kind = step_kind::route;
    step.device = toNumber(t[1], "the device");
    step.source = toNumber(t[2], "the source");
    step.destination = toNumber(t[3], "the destination");
  } else if (word == "query") {
    arity(t, 0, 1, "query [\"TEXT\"]");
    step.kind = step_kind::query;
    step.text = t.size() == 2 ? text(1) : std::string();
  } else if (word == "raw") {
    arity(t, 1, 2, "raw CODE [NUMBER]");
    step.kind = step_kind::raw;
    step.code = toNumber(t[1], "the code");
    step.value = t.size() == 3 ? toNumber(t[2], "the number") : 0;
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
      step.control = text(2);
      step.property = text(3);
      step.text = text(4);
    } else if (what == "answer") {
      arity(t, 2, 2, "expect answer null, or expect answer \"TEXT\"");
      step.kind = step_kind::expect_answer;
      step.answerNull = !t[2].quoted && t[2].text == "null";
      if (!step.answerNull && !t[2].quoted)
        throw line_error{"expect answer null, or a \"quoted\" text"};
      step.text = text(2);
    } else if (what == "crosspoint") {
      arity(t, 4, 4, "expect crosspoint DEVICE DESTINATION SOURCE");
      step.kind = step_kind::expect_crosspoint;
      step.device = toNumber(t[2], "the device");
      step.destination = toNumber(t[3], "the destination");
      step.source = toNumber(t[4], "the source");
    } else if (what == "timer") {
      arity(t, 3, 3, "expect timer ID INTERVAL, or expect timer ID stopped");
      step.kind = step_kind::expect_timer;
      step.timer = toNumber(t[2], "the timer id");
      const bool stopped = !t[3].quoted && t[3].text == "stopped";
      step.ms = stopped ? -1 : toNumber(t[3], "the interval");
    } else if (what == "warning") {
      arity(t, 2, 2, "expect warning \"PART OF THE TEXT\"");
      step.kind = step_kind::expect_warning;
      step.text = text(2);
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

bool blankOrComment(const std::string& line) {
  for (char c : line) {
    if (c == '#')
      return true;
    if (c != ' ' && c != '\t' && c != '\r')
      return false;
  }
  return true;
}

}  // namespace

bool operator==(const scenario_step& a, const scenario_step& b) {
  return a.kind == b.kind && a.line == b.line && a.written == b.written && a.file == b.file &&
         a.name == b.name && a.panel == b.panel && a.control == b.control &&
         a.message == b.message && a.property == b.property && a.text == b.text &&
         a.device == b.device && a.sources == b.sources && a.destinations == b.destinations &&
         a.database == b.database && a.index == b.index && a.destination == b.destination &&
         a.source == b.source && a.value == b.value && a.code == b.code && a.timer == b.timer &&
         a.ms == b.ms && a.answerNull == b.answerNull;
}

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
    for (scenario_step& s : one.steps)
      result.steps.push_back(std::move(s));
  }
  result.ok = true;
  return result;
}

scenario_parse readScenarioFile(const std::string& path) {
  std::string text;
  scenario_parse result;
  if (!readInputFile(path, kMaxScenarioBytes, "a scenario", text, result.error))
    return result;
  result = parseScenario(text, path);
  if (result.ok && result.steps.empty()) {
    result.ok = false;
    result.error = path + ": no step (only blank lines and comments), so nothing to check";
  }
  return result;
}

bool isSetupOnly(step_kind kind) {
  return kind == step_kind::config || kind == step_kind::router || kind == step_kind::no_routers;
}

bool needsPanel(step_kind kind) {
  return !isSetupOnly(kind) && kind != step_kind::name && kind != step_kind::crosspoint;
}

}  // namespace panelhost
