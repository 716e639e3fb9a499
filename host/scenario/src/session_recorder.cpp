#include "panelhost/session_recorder.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "panelhost/command_parser.h"
#include "panelhost/panel_options.h"
#include "panelhost/path_text.h"
#include "panelhost/scenario.h"
#include "panelhost/text_rules.h"

namespace panelhost {
namespace {

// The one step `line` reads as, if it reads as one.
std::optional<scenario_step> stepOf(const std::string& line) {
  scenario_parse parsed = parseScenarioLine(line, "recorded", 1);
  if (!parsed.ok || parsed.steps.size() != 1) {
    return std::nullopt;
  }
  return parsed.steps.front();
}

scenario_step stepOfKind(step_kind kind) {
  scenario_step s;
  s.kind = kind;
  return s;
}

scenario_step textStep(step_kind kind, const std::string& text) {
  scenario_step s = stepOfKind(kind);
  s.text = text;
  return s;
}

// expect answer or expect reply: a text, or null.
scenario_step nullOrText(step_kind kind, const std::optional<std::string>& text) {
  scenario_step s = textStep(kind, text.value_or(std::string()));
  s.answerNull = !text;
  return s;
}

// The step a command's cause is, when it is one as the session words it: "press NAME" and
// "choose NAME INDEX" take the whole name, blanks and all, which the written step quotes.
std::optional<scenario_step> stepOfCause(const std::string& cause) {
  const std::string press = "press ";
  const std::string choose = "choose ";
  if (cause.rfind(press, 0) == 0 && cause.size() > press.size()) {
    scenario_step s = stepOfKind(step_kind::press);
    s.control = cause.substr(press.size());
    return s;
  }
  const std::size_t blank = cause.rfind(' ');
  int index = 0;
  if (cause.rfind(choose, 0) == 0 && blank > choose.size() &&
      detail::parseDecimal(std::string_view(cause).substr(blank + 1), index)) {
    scenario_step s = stepOfKind(step_kind::choose);
    s.control = cause.substr(choose.size(), blank - choose.size());
    s.index = index;
    return s;
  }
  if (cause.rfind("tick ", 0) == 0) {
    return stepOf(cause);
  }
  return std::nullopt;
}

scenario_step routeStep(int device, int source, int destination) {
  scenario_step s = stepOfKind(step_kind::route);
  s.device = device;
  s.source = source;
  s.destination = destination;
  return s;
}

// A crosspoint that another panel set: the router's change that no RC of the panel explains.
struct outside_route {
  int device, source, destination;
};

// The step that sets `r` without a revertive: how a reload's file starts from the router as
// the reload found it, and how a crosspoint cleared to none (which no panel routes) is told.
scenario_step crosspointStep(const outside_route& r) {
  scenario_step s = stepOfKind(step_kind::crosspoint);
  s.device = r.device;
  s.destination = r.destination;
  s.source = r.source;
  return s;
}

// The revertive a cause names ("revertive 7 34 12": device, destination, source).
bool revertiveOf(const std::string& cause, outside_route& out) {
  const std::optional<scenario_step> s = stepOf(cause);
  if (!s || s->kind != step_kind::revertive) {
    return false;
  }
  out = {s->device, s->value, s->index};
  return true;
}

// The entries of `now` named otherwise than in `was`, as name steps.
std::vector<scenario_step> renames(const device_config& now, const device_config& was) {
  std::vector<scenario_step> out;
  for (int database = 0; database < 2; ++database) {
    const std::vector<std::string>& names = *now.names(database);
    const std::vector<std::string>& before = *was.names(database);
    for (std::size_t i = 0; i < names.size() && i < before.size(); ++i) {
      if (names[i] != before[i]) {
        scenario_step s = stepOfKind(step_kind::name);
        s.device = now.device;
        s.database = database;
        s.index = static_cast<int>(i + 1);
        s.name = names[i];
        out.push_back(s);
      }
    }
  }
  return out;
}

// The crosspoints of `now` that carry another source than in `was` (0: none).
std::vector<outside_route> changedCrosspoints(const device_config& now, const device_config& was) {
  std::vector<outside_route> out;
  for (std::size_t d = 0; d < now.crosspoints.size() && d < was.crosspoints.size(); ++d) {
    if (now.crosspoints[d] != was.crosspoints[d]) {
      out.push_back({now.device, now.crosspoints[d], static_cast<int>(d + 1)});
    }
  }
  return out;
}

const device_config* deviceIn(const std::vector<router_state>& routers, int device) {
  for (const router_state& r : routers) {
    if (r.device == device) {
      return &r;
    }
  }
  return nullptr;
}

std::uint64_t lastSequence(const std::vector<command_record>& commands) {
  return commands.empty() ? 0 : commands.back().sequence;
}

std::uint64_t lastSequence(const std::vector<host_warning>& warnings) {
  return warnings.empty() ? 0 : warnings.back().sequence;
}

// The configuration file as the recording names it: relative to the recording's folder, as
// replay reads it, so that the two replay wherever they are moved together (into a project's
// scenarios, another machine); absolute where no relative path leads there (another drive).
std::string configSeenFrom(const std::string& configPath, const std::string& recording) {
  std::error_code ec;
  const std::filesystem::path config = std::filesystem::absolute(pathOfText(configPath), ec);
  if (ec) {
    return configPath;
  }
  const std::filesystem::path folder =
      std::filesystem::absolute(pathOfText(recording), ec).parent_path();
  const std::filesystem::path relative =
      ec ? std::filesystem::path() : std::filesystem::relative(config, folder, ec);
  return ec || relative.empty() ? genericTextOfPath(config) : genericTextOfPath(relative);
}

// How a step typed at the prompt, read as `step`, is written as a comment when replaying it
// would not do what it did live: a line the language does not read, an expectation of a
// command (every command already has its own `expect` line), a real-time wait (its ticks
// are written as they came, and the replay's clock does not move). None: it is a step.
std::optional<std::string> asComment(const std::string& line,
                                     const std::optional<scenario_step>& step) {
  if (!step || step->kind == step_kind::expect_command) {
    return line;
  }
  if (step->kind == step_kind::wait) {
    return line + " (its ticks follow as tick steps)";
  }
  return std::nullopt;
}

}  // namespace

bool session_recorder::start(const std::string& path, const std::string& configPath,
                             const std::string& basePath, const session_state& state,
                             std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_.isOpen()) {
    error = "already recording to " + path_;
    return false;
  }
  std::optional<scenario_step> config;
  if (!configPath.empty()) {
    config = stepOfKind(step_kind::config);
    config->file = configSeenFrom(configPath, path);
    // No line holds a control character: the file could not name its router.
    if (detail::hasControlCharacter(config->file)) {
      error = "the router configuration " + detail::inQuotes(configPath) +
              " cannot be named in a recording: its name holds a control character (a line "
              "break, a tab, ...), which no scenario line holds";
      return false;
    }
  }
  if (!beginFile(path, error)) {
    return false;
  }
  path_ = path;
  basePath_ = basePath;
  panelAlive_ = true;
  config_ = config;
  panel_options options;
  options.configPath = configPath;
  configured_ = readRouterConfig(options).config;
  writeRouter();
  writeStep(stepOfKind(step_kind::start));
  routers_ = state.routers;
  // The replay's `start` makes a fresh panel, which sends what the panel's latest start
  // sent: the factory's commands and those of the revertives it owed (a start-up poll's
  // answers). Of a session already under way, only that start-up is written; the steps
  // since are not in the file.
  const start_up_record& up = state.startUp;
  const bool sentAtStart = up.lastCommand > up.commandsBefore;
  if (sentAtStart &&
      (state.commands.empty() || state.commands.front().sequence > up.commandsBefore + 1)) {
    writeComment("the panel's start-up commands are no longer kept");
    writeStep(stepOfKind(step_kind::skip));
  } else {
    for (const command_record& c : state.commands) {
      if (c.sequence > up.commandsBefore && c.sequence <= up.lastCommand) {
        writeExpected(c, true);
      }
    }
  }
  for (const host_warning& w : state.warnings) {
    if (w.sequence > up.warningsBefore && w.sequence <= up.lastWarning) {
      writeStep(textStep(step_kind::expect_warning, w.text));
    }
  }
  if (up.commandsBefore > 0 || lastSequence(state.commands) > up.lastCommand ||
      state.tickCount > 0) {
    writeComment("recorded from here on: the steps before are not in this file");
  }
  seen(state);
  return true;
}

void session_recorder::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string error;
  if (!file_.close(error)) {
    lose(error);
  }
  path_.clear();
}

bool session_recorder::recording() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_.isOpen();
}

bool session_recorder::lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

void session_recorder::onStopped(std::function<void(const std::string&)> tell) {
  std::lock_guard<std::mutex> lock(mutex_);
  tell_ = std::move(tell);
}

std::string session_recorder::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

void session_recorder::beginStep(const std::string& line, const session_state& before) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_.isOpen()) {
    return;
  }
  writeCommands(before, false);
  step_ = line;
  inStep_ = true;
}

void session_recorder::endStep(const session_state& after, const std::string& refused,
                               const std::optional<std::string>& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_.isOpen() || !inStep_) {
    return;
  }
  inStep_ = false;
  // A refused step did nothing; a replay would refuse it too.
  if (!refused.empty()) {
    writeComment(step_ + " (" + refused + ")");
    writeCommands(after, true);
    return;
  }
  const std::optional<scenario_step> step = stepOf(step_);
  const std::optional<std::string> comment = asComment(step_, step);
  if (comment) {
    writeComment(*comment);
  } else {
    writeStep(*step);
  }
  writeCommands(after, true);
  if (step && step->kind == step_kind::query) {
    writeStep(nullOrText(step_kind::expect_answer, answer));
  }
}

void session_recorder::follow(const session_state& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A step's commands follow its line, once it is done.
  if (!file_.isOpen() || inStep_) {
    return;
  }
  writeCommands(state, false);
}

void session_recorder::moduleReloaded(const session_state& before, const session_state& after) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_.isOpen()) {
    return;
  }
  // The steps so far were answered by the module that is gone, and a replay cannot change
  // its module midway: the file starts again, from the router as the new module found it.
  std::string error;
  if (!file_.close(error) || !beginFile(path_, error)) {
    lose(error);
    return;
  }
  panelAlive_ = after.moduleAlive;
  writeComment(
      "The recording began at a reload of the module, on the router as the reload found it.");
  if (!panelAlive_) {
    writeComment("the module did not load or start: steps are comments until it is reloaded");
  }
  writeRouter();
  // The router as it was once the old panel had ended, where it differs from the file's.
  for (const router_state& now : before.routers) {
    const device_config* was = configured_.byNumber(now.device);
    if (was == nullptr) {
      continue;
    }
    for (const scenario_step& rename : renames(now, *was)) {
      writeStep(rename);
    }
    for (const outside_route& changed : changedCrosspoints(now, *was)) {
      writeStep(crosspointStep(changed));
    }
  }
  routers_ = after.routers;
  writeStep(stepOfKind(step_kind::start));
  const std::uint64_t ended = lastSequence(before.commands);
  for (const command_record& c : after.commands) {
    if (c.sequence > ended) {
      writeExpected(c, true);
    }
  }
  const std::uint64_t warned = lastSequence(before.warnings);
  for (const host_warning& w : after.warnings) {
    if (w.sequence > warned) {
      writeStep(textStep(step_kind::expect_warning, w.text));
    }
  }
  seen(after);
}

bool session_recorder::beginFile(const std::string& path, std::string& error) {
  if (!file_.open(path, error)) {
    return false;
  }
  inStep_ = false;
  lines_ = 0;
  bytes_ = 0;
  // Not lose(): the caller tells it (a start refused, or a reload that cannot go on).
  return writeLines(
      scenarioComment(
          "Recorded by panelhost run; panelhost replay checks the module still does this."),
      error);
}

void session_recorder::writeCommands(const session_state& state, bool byPrompt) {
  // Crosspoints that changed with no RC of the panel among the new commands: another panel
  // routed (the web page).
  std::vector<outside_route> routes;
  if (!byPrompt) {
    for (const router_state& now : state.routers) {
      const device_config* was = deviceIn(routers_, now.device);
      if (was == nullptr) {
        continue;
      }
      // Renamed by an outside router.
      for (const scenario_step& rename : renames(now, *was)) {
        writeStep(rename);
      }
      for (const outside_route& changed : changedCrosspoints(now, *was)) {
        routes.push_back(changed);
      }
    }
    for (const command_record& c : state.commands) {
      const parse_result rc = parseCommand(c.text.c_str());
      if (c.sequence <= lastCommand_ || !rc.ok || rc.command.kind != command_kind::route) {
        continue;
      }
      routes.erase(std::remove_if(routes.begin(), routes.end(),
                                  [&](const outside_route& r) {
                                    return r.device == rc.command.device &&
                                           r.source == rc.command.first &&
                                           r.destination == rc.command.last;
                                  }),
                   routes.end());
    }
  }
  routers_ = state.routers;
  // Each change of the session holds one event's commands, then those of the revertives it
  // caused; a new step's cause starts the next, and so does each tick that sent some, also
  // after one of the same timer. A tick that sent nothing is a step of its own, at its place
  // among the commands: a module may count ticks or change state on one silently. A step at
  // the prompt has its ticks in its own line.
  bool inStep = byPrompt;
  bool replayable = byPrompt;
  bool wroteStep = byPrompt;
  std::string cause;
  bool first = true;
  auto tick = std::find_if(state.ticks.begin(), state.ticks.end(),
                           [this](const tick_record& t) { return t.sequence > lastTick_; });
  const std::uint64_t firstKept = tick == state.ticks.end() ? state.tickCount + 1 : tick->sequence;
  if (!byPrompt && firstKept > lastTick_ + 1) {
    writeComment(std::to_string(firstKept - lastTick_ - 1) +
                 " ticks came at once, more than the session keeps: those that sent nothing "
                 "are missing here");
  }
  // The silent ticks before command `sequence`; true when a tick sent that command first.
  auto ticksBefore = [&](std::uint64_t sequence) {
    bool starts = false;
    for (; tick != state.ticks.end() && tick->afterCommand < sequence; ++tick) {
      if (tick->commands > 0) {
        starts = tick->afterCommand + 1 == sequence;
      } else if (!byPrompt) {
        scenario_step step = stepOfKind(step_kind::tick);
        step.timer = tick->timer;
        writeStep(step);
        inStep = replayable = wroteStep = true;
        first = true;
      }
    }
    return starts;
  };
  for (const command_record& c : state.commands) {
    if (c.sequence <= lastCommand_) {
      continue;
    }
    const bool startsTick = ticksBefore(c.sequence);
    if (!byPrompt && (first || c.cause != cause || startsTick)) {
      cause = c.cause;
      outside_route revertive{};
      const std::optional<scenario_step> step = stepOfCause(cause);
      if (step) {
        writeStep(*step);
        inStep = replayable = wroteStep = true;
      } else if (revertiveOf(cause, revertive)) {
        const auto routed = std::find_if(routes.begin(), routes.end(), [&](const outside_route& r) {
          return r.device == revertive.device && r.source == revertive.source &&
                 r.destination == revertive.destination;
        });
        const router_state* router = state.router(revertive.device);
        // A route that changed nothing still reports; only an outside router reports alone.
        if (routed != routes.end() || (!inStep && router != nullptr && router->link.empty())) {
          writeStep(routeStep(revertive.device, revertive.source, revertive.destination));
          inStep = replayable = wroteStep = true;
          if (routed != routes.end()) {
            routes.erase(routed);
          }
        }
      }
      if (!inStep) {
        writeComment(cause + " (not written as a step)");
        replayable = false;
      }
    }
    first = false;
    writeExpected(c, replayable);
  }
  ticksBefore(std::numeric_limits<std::uint64_t>::max());
  for (const outside_route& r : routes) {
    writeStep(r.source > 0 ? routeStep(r.device, r.source, r.destination) : crosspointStep(r));
    wroteStep = true;
  }
  // A replay fails on a warning no step expects: the ones that came are expected, where a
  // step of the file brings them about.
  writeWarnings(state, wroteStep && (replayable || byPrompt));
  seen(state);
}

void session_recorder::writeExpected(const command_record& command, bool replayable) {
  const scenario_step expected = textStep(step_kind::expect_command, withBase(command.text));
  if (!replayable) {
    writeComment("  " + scenarioLine(expected));
    return;
  }
  writeStep(expected);
  if (command.replied) {
    writeStep(nullOrText(step_kind::expect_reply, command.reply));
  }
}

void session_recorder::writeWarnings(const session_state& state, bool replayable) {
  for (const host_warning& w : state.warnings) {
    if (w.sequence <= lastWarning_) {
      continue;
    }
    const scenario_step expected = textStep(step_kind::expect_warning, w.text);
    if (replayable) {
      writeStep(expected);
    } else {
      writeComment("  " + scenarioLine(expected));
    }
  }
}

void session_recorder::seen(const session_state& state) {
  lastCommand_ = std::max(lastCommand_, lastSequence(state.commands));
  lastWarning_ = std::max(lastWarning_, lastSequence(state.warnings));
  lastTick_ = std::max(lastTick_, state.tickCount);
}

void session_recorder::writeStep(const scenario_step& step) {
  const std::string line = scenarioLine(step);
  // With no panel, a replay could not take the step.
  if (panelAlive_ || line[0] == '#') {
    writeLine(line);
  } else {
    writeComment(line);
  }
}

void session_recorder::writeComment(const std::string& text) {
  for (const std::string& line : scenarioComment(text)) {
    writeLine(line);
  }
}

void session_recorder::writeRouter() {
  if (config_) {
    writeStep(*config_);
  } else {
    writeComment("the built-in router");
  }
}

std::string session_recorder::withBase(const std::string& text) const {
  return basePathWritten(text, basePath_);
}

void session_recorder::lose(const std::string& error) {
  lost_ = true;
  lastError_ = error;
  if (tell_) {
    tell_("the recording stopped, the steps from here on are not in the file: " + error);
  }
}

void session_recorder::writeLine(const std::string& line) {
  static const std::vector<std::string> kFull = scenarioComment(
      "the recording stopped here: a scenario holds at most " + std::to_string(kMaxScenarioLines) +
      " lines and " + std::to_string(kMaxScenarioBytes) + " bytes");
  static const std::size_t kFullBytes = [] {
    std::size_t bytes = 0;
    for (const std::string& note : kFull) {
      bytes += note.size() + 1;
    }
    return bytes;
  }();
  if (!file_.isOpen()) {
    return;
  }
  std::string error;
  if (lines_ + 1 + static_cast<int>(kFull.size()) > kMaxScenarioLines ||
      bytes_ + line.size() + 1 + kFullBytes > kMaxScenarioBytes) {
    if (!writeLines(kFull, error) || !file_.close(error)) {
      lose(error);
    } else if (tell_) {
      tell_("the recording to " + path_ + " stopped: the file holds the most a scenario may");
    }
    return;
  }
  if (!writeLines({line}, error)) {
    lose(error);
  }
}

bool session_recorder::writeLines(const std::vector<std::string>& lines, std::string& error) {
  for (const std::string& line : lines) {
    // Line by line: a crash leaves a file that replays up to it.
    if (!file_.write(line + "\n", error)) {
      return false;
    }
    ++lines_;
    bytes_ += line.size() + 1;
  }
  return true;
}

}  // namespace panelhost
