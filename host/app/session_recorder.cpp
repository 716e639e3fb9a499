#include "session_recorder.h"

#include <filesystem>

#include "panelhost/scenario.h"

namespace panelhost {
namespace {

// The causes of commands that are steps of the scenario language as they are written.
bool isStepCause(const std::string& cause) {
  for (const char* word : {"tick ", "choose ", "press "}) {
    if (cause.rfind(word, 0) == 0) {
      return true;
    }
  }
  return false;
}

// A text as a scenario line quotes it. `expect warning` takes a part: a text is cut at a
// control character, which no line may hold.
std::string scenarioQuoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) {
      break;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string recordedStep(const std::string& line) {
  scenario_parse parsed = parseScenarioLine(line, "prompt", 1);
  if (!parsed.ok || parsed.steps.size() != 1) {
    return "# " + line;
  }
  const step_kind kind = parsed.steps.front().kind;
  // The live wait ticked the timers in real time: those ticks are written as they came,
  // and the replay's clock does not move.
  if (kind == step_kind::wait) {
    return "# " + line + " (its ticks follow as tick steps)";
  }
  // Every command already has its own `expect` line.
  if (kind == step_kind::expect_command) {
    return "# " + line;
  }
  return line;
}

bool session_recorder::start(const std::string& path, const std::string& configPath,
                             const std::string& basePath, const session_state& state,
                             std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out_.is_open()) {
    error = "already recording to " + path_;
    return false;
  }
  out_.open(path, std::ios::out | std::ios::trunc);
  if (!out_) {
    out_ = std::ofstream();
    error = "cannot write " + path;
    return false;
  }
  path_ = path;
  basePath_ = basePath;
  inStep_ = false;
  writeLine("# Recorded by panelhost run; panelhost replay checks the module still does this.");
  if (configPath.empty()) {
    writeLine("# the built-in router");
  } else {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(configPath, ec);
    writeLine("config " + (ec ? configPath : absolute.string()));
  }
  writeLine("start");
  lastCommand_ = 0;
  lastWarning_ = 0;
  routers_ = state.routers;
  // The replay starts a fresh panel: of a session already under way, only the start-up
  // is written; the steps since are not in the file.
  if (!state.commands.empty() && state.commands.front().sequence > 1) {
    writeLine("# the panel's start-up commands are no longer kept");
    writeLine("skip");
  }
  bool later = false;
  for (const command_record& c : state.commands) {
    if (c.cause != "start-up") {
      later = true;
      break;
    }
    writeLine("expect " + withBase(c.text));
    lastCommand_ = c.sequence;
  }
  if (later) {
    writeLine("# recorded from here on: the steps before are not in this file");
    lastCommand_ = state.commands.back().sequence;
  }
  for (const host_warning& w : state.warnings) {
    if (!later) {
      writeLine("expect warning " + scenarioQuoted(w.text));
    }
    lastWarning_ = w.sequence;
  }
  return true;
}

void session_recorder::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out_.is_open()) {
    out_.close();
  }
  out_ = std::ofstream();
  path_.clear();
}

bool session_recorder::recording() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_.is_open();
}

std::string session_recorder::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

void session_recorder::beginStep(const std::string& line, const session_state& before) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!out_.is_open()) {
    return;
  }
  writeCommands(before, false);
  step_ = line;
  inStep_ = true;
}

void session_recorder::endStep(const session_state& after, const std::string& refused) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!out_.is_open() || !inStep_) {
    return;
  }
  // A refused step did nothing; a replay would refuse it too.
  writeLine(refused.empty() ? recordedStep(step_) : "# " + step_ + " (" + refused + ")");
  writeCommands(after, true);
  inStep_ = false;
}

void session_recorder::follow(const session_state& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A step's commands follow its line, once it is done.
  if (!out_.is_open() || inStep_) {
    return;
  }
  writeCommands(state, false);
}

void session_recorder::moduleReloaded(const session_state& before, const session_state& after) {
  static_cast<void>(before);
  follow(after);
}

bool session_recorder::causedByStep(const session_state& state) const {
  for (const command_record& c : state.commands) {
    if (c.sequence > lastCommand_ && isStepCause(c.cause)) {
      return true;
    }
  }
  return false;
}

bool session_recorder::writeRouterChanges(const session_state& state) {
  bool wrote = false;
  for (const router_state& now : state.routers) {
    const router_state* was = nullptr;
    for (const router_state& r : routers_) {
      if (r.device == now.device) {
        was = &r;
      }
    }
    if (was == nullptr) {
      continue;
    }
    const std::string device = std::to_string(now.device);
    for (int database = 0; database < 2; ++database) {
      const std::vector<std::string>& names = *now.names(database);
      const std::vector<std::string>& before = *was->names(database);
      for (std::size_t i = 0; i < names.size() && i < before.size(); ++i) {
        if (names[i] != before[i]) {
          writeLine("name " + device + " " + std::to_string(database) + " " +
                    std::to_string(i + 1) + " " + scenarioQuoted(names[i]));
          wrote = true;
        }
      }
    }
    for (std::size_t d = 0; d < now.crosspoints.size() && d < was->crosspoints.size(); ++d) {
      if (now.crosspoints[d] != was->crosspoints[d] && now.crosspoints[d] > 0) {
        writeLine("route " + device + " " + std::to_string(now.crosspoints[d]) + " " +
                  std::to_string(d + 1));
        wrote = true;
      }
    }
  }
  return wrote;
}

void session_recorder::writeCommands(const session_state& state, bool byPrompt) {
  // A change no step of the prompt made, and no event of the panel: the router changed
  // from outside (another panel routed, a name was changed on the web page).
  const bool routed = !byPrompt && !causedByStep(state) && writeRouterChanges(state);
  routers_ = state.routers;
  byPrompt = byPrompt || routed;
  std::string cause;
  bool first = true;
  bool replayable = true;
  for (const command_record& c : state.commands) {
    if (c.sequence <= lastCommand_) {
      continue;
    }
    lastCommand_ = c.sequence;
    // Each change of the session holds one event's commands; a new cause starts the next.
    if (!byPrompt && (first || c.cause != cause)) {
      cause = c.cause;
      replayable = isStepCause(cause);
      writeLine(replayable ? cause : "# " + cause + " (not written as a step)");
    }
    first = false;
    writeLine((replayable ? "expect " : "#   ") + withBase(c.text));
  }
  // A replay fails on a warning no step expects: the ones that came are expected.
  for (const host_warning& w : state.warnings) {
    if (w.sequence <= lastWarning_) {
      continue;
    }
    lastWarning_ = w.sequence;
    writeLine((replayable ? "expect warning " : "#   expect warning ") + scenarioQuoted(w.text));
  }
}

std::string session_recorder::withBase(const std::string& text) const {
  if (basePath_.empty()) {
    return text;
  }
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(basePath_); at != std::string::npos;
       at = text.find(basePath_, from)) {
    out += text.substr(from, at - from) + "${base}";
    from = at + basePath_.size();
  }
  return out + text.substr(from);
}

void session_recorder::writeLine(const std::string& line) {
  // Line by line: a crash leaves a file that replays up to it.
  out_ << line << '\n' << std::flush;
}

}  // namespace panelhost
