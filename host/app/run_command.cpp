#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands.h"
#include "line_reader.h"
#include "module_end_watch.h"
#include "module_watch.h"
#include "panelhost/host_session.h"
#include "panelhost/live_session.h"
#include "panelhost/module_library.h"
#include "panelhost/module_version.h"
#include "panelhost/scenario.h"
#include "panelhost/scenario_runner.h"
#include "panelhost/session_recorder.h"
#include "panelhost/transcript.h"
#include "run_options.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

namespace panelhost {
namespace {

// Set by a signal handler or a console control handler: the operator wants `run` to end.
std::atomic<bool> stopRequested{false};

void requestStop() {
  stopRequested.store(true);
  line_reader::interrupt();
}

// Set once standard output can no longer be written (its reader went away): the run stops,
// since nobody sees what it prints, and ends non-zero.
std::atomic<bool> outputLost{false};

void noteOutputLost() {
  if (!outputLost.exchange(true)) {
    requestStop();
  }
}

// After a write: a failed one means the output is gone.
void checkOutput() {
  if (!std::cout.good()) {
    noteOutputLost();
  }
}

// Without a write: whether the reader of a pipe on standard output has gone.
void watchIdleOutput() {
#ifndef _WIN32
  pollfd out{1, 0, 0};
  if (poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0) {
    noteOutputLost();
  }
#endif
}

#ifdef _WIN32

BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      requestStop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      requestStop();
      // The system ends the process once this returns: wait here for `run` to stop the
      // panel and end it (or for the system's own time limit).
      for (;;) {
        Sleep(INFINITE);
      }
    default:
      return FALSE;
  }
}

// From the start: a module may hang in its factory already.
void watchStopRequests() {
  SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl+C, even in a new process group
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

#else

extern "C" void onStopSignal(int) {
  requestStop();
}

// From the start: a module may hang in its factory already. A hang-up (the terminal closed)
// stops it too, unless the run was started to ignore it (nohup). A write to an output whose
// reader has gone fails instead of ending the process, so that the run stops cleanly; so does
// a write beyond the file size limit (a recording then stops and says why).
void watchStopRequests() {
  std::signal(SIGPIPE, SIG_IGN);
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  if (std::signal(SIGHUP, onStopSignal) == SIG_IGN) {
    std::signal(SIGHUP, SIG_IGN);
  }
}

#endif

// How long a stop waits for the module thread, first to finish what it is doing, then to
// destroy the panel.
constexpr auto kIdleWait = std::chrono::milliseconds(1000);
constexpr auto kStopWait = std::chrono::milliseconds(1500);
// How often a wait looks whether a stop was asked for.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

// A module that does not return cannot be stopped, nor its code unloaded: say which call
// hangs and end the process without running anything more (the module may still run).
[[noreturn]] void endOnHungModule(const std::string& call) {
  std::cout << std::flush;
  std::cerr << "panelhost run: stopped while the module hangs in " << call
            << "; the panel was not destroyed\n"
            << std::flush;
  std::_Exit(1);
}

std::string hungCall(const live_session& session) {
  const std::string call = session.moduleCall();
  return call.empty() ? "the host" : call;
}

// True once `result` is ready; false when a stop was asked for and it is still not ready
// kIdleWait later.
template <typename T>
bool finishes(const std::future<T>& result) {
  while (result.wait_for(kStopPoll) != std::future_status::ready) {
    if (stopRequested.load()) {
      return result.wait_for(kIdleWait) == std::future_status::ready;
    }
  }
  return true;
}

// True once the module thread has finished everything posted before, within kIdleWait.
bool answersWithin(live_session& session, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> idle = done->get_future();
  session.post([](host_session&) {}, [done]() { done->set_value(); },
               live_session::producer::operator_);
  return idle.wait_for(limit) == std::future_status::ready;
}

// Prints every command, host event and warning once, in order, from whichever thread has
// news.
class live_printer {
 public:
  // Where lines go: the prompt's reader while it runs, standard output otherwise.
  void setSink(line_reader* reader) {
    std::lock_guard<std::mutex> lock(mutex_);
    reader_ = reader;
  }
  void print(const session_state& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::ostringstream out;
    for (const command_record& c : state.commands) {
      if (c.sequence <= lastCommand_) {
        continue;
      }
      lastCommand_ = c.sequence;
      out << transcriptLine(c) << "\n";
    }
    for (const host_event& e : state.events) {
      if (e.sequence <= lastEvent_) {
        continue;
      }
      lastEvent_ = e.sequence;
      out << transcriptLine(e) << "\n";
    }
    for (const host_warning& w : state.warnings) {
      if (w.sequence <= lastWarning_) {
        continue;
      }
      lastWarning_ = w.sequence;
      out << transcriptLine(w) << "\n";
    }
    emit(out.str());
  }
  void write(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    emit(text);
  }

 private:
  void emit(const std::string& text) {
    if (text.empty()) {
      return;
    }
    if (reader_ != nullptr) {
      reader_->print(text);
    } else {
      std::cout << text << std::flush;
    }
    checkOutput();
  }

  std::mutex mutex_;
  line_reader* reader_ = nullptr;
  std::uint64_t lastCommand_ = 0;
  std::uint64_t lastWarning_ = 0;
  std::uint64_t lastEvent_ = 0;
};

// Starts `recorder` on the module thread, so that no command comes between the state it
// starts from and its file.
bool startRecording(live_session& session, session_recorder& recorder, const std::string& file,
                    const std::string& configPath, std::string& error) {
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> started = done->get_future();
  const bool queued = session.post(
      [&recorder, &file, &configPath, &error, done](host_session& s) {
        done->set_value(recorder.start(file, configPath, s.basePath(), s.state(), error));
      },
      []() {}, live_session::producer::operator_);
  if (!queued) {
    error = "the session is busy: the recording was not started";
    return false;
  }
  if (!finishes(started)) {
    endOnHungModule(hungCall(session));
  }
  return started.get();
}

// What a word of the prompt's own works on.
struct prompt_context {
  live_session& session;
  live_printer& printer;
  session_recorder& recorder;
  const std::string& configPath;
};

// `record start FILE`, `record stop`.
bool recordStep(const std::string& line, prompt_context& context) {
  live_session& session = context.session;
  live_printer& printer = context.printer;
  session_recorder& recorder = context.recorder;
  std::istringstream words(line);
  std::string word, action, file;
  words >> word >> action;
  std::getline(words >> std::ws, file);
  if (action == "start" && !file.empty()) {
    std::string error;
    printer.write(startRecording(session, recorder, file, context.configPath, error)
                      ? "recording to " + file + "\n"
                      : error + "\n");
  } else if (action == "stop" && file.empty()) {
    printer.write(recorder.recording() ? "recorded " + recorder.path() + "\n" : "not recording\n");
    recorder.stop();
  } else {
    printer.write("record start FILE, or record stop\n");
  }
  return true;
}

// Loads the module anew (the prompt's `reload`, a change under --watch); the recorder hears
// of it before any other work.
std::future<action_result> reloadModule(live_session& session, session_recorder& recorder) {
  return session.reload([&recorder](const session_state& ended, const session_state& after) {
    recorder.moduleReloaded(ended, after);
  });
}

// `reload`.
bool reloadStep(const std::string& line, prompt_context& context) {
  live_session& session = context.session;
  live_printer& printer = context.printer;
  std::istringstream words(line);
  std::string word, more;
  words >> word >> more;
  if (!more.empty()) {
    printer.write("reload takes nothing after it\n");
    return true;
  }
  std::future<action_result> result = reloadModule(session, context.recorder);
  if (!finishes(result)) {
    endOnHungModule(hungCall(session));
  }
  const action_result done = result.get();
  // Its commands and its warning say how it went; a refusal of the work says nothing else.
  printer.print(*session.snapshot());
  if (!done.taken) {
    printer.write(done.error + "\n");
  }
  return true;
}

std::string promptHelp();

bool helpStep(const std::string&, prompt_context& context) {
  context.printer.write(stepHelp() + promptHelp());
  return true;
}

bool quitStep(const std::string&, prompt_context&) {
  return false;
}

// The prompt's own words, beside the scenario language's steps: each with the line `help`
// shows for it (none: not shown) and what it does, which returns false to end the prompt.
struct prompt_word {
  const char* word;
  const char* alias;  // another word for it, or null
  const char* help;
  bool (*run)(const std::string& line, prompt_context& context);
};

const prompt_word kPromptWords[] = {
    {"quit", "exit", nullptr, quitStep},
    {"help", "?", nullptr, helpStep},
    {"record", nullptr, "record start FILE, record stop", recordStep},
    {"reload", nullptr, "reload          load the module's file anew, keeping the router",
     reloadStep},
};

std::string promptHelp() {
  std::string out;
  for (const prompt_word& w : kPromptWords) {
    if (w.help != nullptr) {
      out += std::string("  ") + w.help + "\n";
    }
  }
  return out;
}

// The row of the prompt's word `line` begins with, or null for a step of the language.
const prompt_word* promptWord(const std::string& line) {
  std::istringstream words(line);
  std::string word;
  words >> word;
  for (const prompt_word& w : kPromptWords) {
    if (word == w.word || (w.alias != nullptr && word == w.alias)) {
      return &w;
    }
  }
  return nullptr;
}

void promptLoop(live_session& session, live_printer& printer, session_recorder& recorder,
                const std::string& configPath) {
  line_reader reader("panel> ");
  printer.setSink(&reader);
  if (reader.interactive()) {
    printer.write("Type help for the steps, quit to stop.\n");
  }
  // The runner prints (show, answers) into `screen`, on the module thread; this thread
  // passes it on once the step is done.
  std::ostringstream screen;
  scenario_runner runner("prompt", ".", screen, true);
  prompt_context context{session, printer, recorder, configPath};
  std::string line;
  int lineNo = 0;
  while (reader.read(line)) {
    ++lineNo;
    if (const prompt_word* own = promptWord(line)) {
      if (!own->run(line, context)) {
        break;
      }
      continue;
    }
    scenario_parse parsed = parseScenarioLine(line, "prompt", lineNo);
    if (!parsed.ok) {
      printer.write(parsed.error + "\n");
      continue;
    }
    for (const scenario_step& step : parsed.steps) {
      if (isSetupOnly(step.kind)) {
        printer.write("the router is set up before the panel starts: use --config\n");
        continue;
      }
      if (step.kind == step_kind::wait) {
        if (recorder.recording()) {
          const auto now = session.snapshot();
          recorder.beginStep(line, *now);
          recorder.endStep(*now, "");
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
        while (!stopRequested.load() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(kStopPoll);
        }
        continue;
      }
      auto done = std::make_shared<std::promise<std::string>>();
      std::future<std::string> result = done->get_future();
      auto failure = std::make_shared<std::string>();
      const bool queued = session.post(
          [&runner, &recorder, &line, step, failure](host_session& s) {
            if (recorder.recording()) {
              recorder.beginStep(line, s.state());
            }
            if (!runner.run(step, s, *failure) && failure->empty()) {
              *failure = "the step failed";
            }
            if (recorder.recording()) {
              recorder.endStep(s.state(), *failure, runner.lastAnswer());
            }
          },
          [done, failure]() { done->set_value(*failure); }, live_session::producer::operator_);
      if (queued && !finishes(result)) {
        endOnHungModule(hungCall(session));  // the step still refers to `runner`
      }
      const std::string why = queued ? result.get() : "the session is busy: the step was not run";
      // The step's commands come before what it printed and before the next prompt.
      printer.print(*session.snapshot());
      printer.write(screen.str());
      screen.str("");
      if (!why.empty()) {
        printer.write(why + "\n");
      }
    }
  }
  printer.setSink(nullptr);
}

}  // namespace

void addRunCommand(CLI::App& app, std::vector<run_service> services) {
  struct settings {
    panel_options options;
    bool noPrompt = false;
    bool watch = false;
    std::string recordPath;
    std::vector<run_service> services;
    run_service_options given;
  };
  auto s = std::make_shared<settings>();
  s->services = std::move(services);
  CLI::App* run = app.add_subcommand(
      "run",
      "Starts the panel on the simulated router and reads steps at a prompt; timers "
      "tick in real time");
  addPanelOptions(run, s->options);
  run->add_flag("--no-prompt", s->noPrompt,
                "Read nothing from standard input; run until interrupted (SIGINT, SIGTERM, "
                "SIGHUP; on Windows Ctrl+C, Ctrl+Break, the console closed)");
  run->add_option("--record", s->recordPath,
                  "Write the session as a scenario file that panelhost replay checks: each "
                  "step, then the commands the module sent in return");
  run->add_flag("--watch", s->watch,
                "Load the module anew when its file changes (once the write has settled), "
                "keeping the router's state");
  s->given.add(*run, s->services);
  run->callback([s]() {
    watchStopRequests();
    watchModuleEnd();
    const std::string module = chosenModulePath(s->options.modulePath);
    // Before the module is loaded: a change from then on reloads it.
    module_watch watch(module);
    // The recording starts on the module thread as start-up ends, before a timer can tick.
    // Shared with the module thread, which may outlive this call when start-up is given up.
    auto recording = std::make_shared<session_recorder>();
    // A recording that stops by itself is told at once; one whose file could not be written
    // makes the run fail at its end.
    recording->onStopped([](const std::string& why) {
      std::cerr << "panelhost run: " << why << "\n" << std::flush;
    });
    auto recordError = std::make_shared<std::string>();
    live_session::start_listener onStarted;
    if (!s->recordPath.empty()) {
      onStarted = [recording, recordError, path = s->recordPath,
                   config = s->options.configPath](host_session& h) {
        // A refusal always says why.
        recording->start(path, config, h.basePath(), h.state(), *recordError);
      };
    }
    session_recorder& recorder = *recording;
    std::string error;
    std::unique_ptr<live_session> session = live_session::start(
        s->options, error, []() { return stopRequested.load(); }, noteModuleCall,
        std::move(onStarted));
    if (!session) {
      std::cerr << "panelhost run: " << error << "\n" << std::flush;
      if (stopRequested.load()) {
        std::_Exit(1);  // the module thread was left running
      }
      throw CLI::RuntimeError(1);
    }
    live_printer printer;
    const int listener = session->subscribe([&printer, &recorder](const session_state& state) {
      printer.print(state);
      recorder.follow(state);
    });
    {
      const auto state = session->snapshot();
      std::ostringstream banner;
      banner << "panelhost: panel started";
      if (!state->layoutPath.empty()) {
        banner << " with layout " << state->layoutPath;
      }
      banner << "\n  module " << module << ", " << state->moduleVersion << "\n";
      if (s->watch) {
        banner << "  watching the module's file: a change reloads it\n";
      }
      if (recorder.recording()) {
        banner << "  recording the session to " << recorder.path() << " (until the run ends)\n";
      }
      for (const router_state& r : state->routers) {
        banner << "  router \"" << r.name << "\" device " << r.device << ", " << r.sources
               << " sources, " << r.destinations << " destinations\n";
      }
      printer.write(banner.str());
      printer.print(*state);
    }
    if (!recordError->empty()) {
      std::cerr << "panelhost run: " << *recordError << "\n";
      session->unsubscribe(listener);
      std::string hung;
      if (!session->stop(kStopWait, hung)) {
        endOnHungModule(hung);
      }
      throw CLI::RuntimeError(1);
    }
    bool failed = false;
    std::vector<run_service*> started;
    const run_values values = s->given.values();
    for (run_service& e : s->services) {
      if (!e.start) {
        continue;
      }
      std::string why;
      std::ostringstream said;
      const bool ok = e.start(*session, values, said, why, []() { return stopRequested.load(); });
      printer.write(said.str());
      started.push_back(&e);
      if (!ok) {
        std::cerr << "panelhost run: " << e.name << ": " << why << "\n";
        failed = true;
        break;
      }
    }
    if (!failed && s->watch) {
      watch.start([&session, &recorder, &printer, module]() {
        printer.write("module file changed: reloading " + module + "\n");
        std::future<action_result> result = reloadModule(*session, recorder);
        // Not waited for: its commands and warnings are printed as they come.
        if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
            !result.get().taken) {
          printer.write("the module was not reloaded: the session is busy or stopping\n");
        }
      });
    }
    if (!failed) {
      if (s->noPrompt) {
        while (!stopRequested.load()) {
          std::this_thread::sleep_for(kStopPoll);
          watchIdleOutput();
        }
      } else {
        promptLoop(*session, printer, recorder, s->options.configPath);
      }
    }
    watch.stop();
    // Services wait on the module thread too: a hung module is told before they stop.
    if (!answersWithin(*session, kIdleWait)) {
      endOnHungModule(hungCall(*session));
    }
    for (auto it = started.rbegin(); it != started.rend(); ++it) {
      if ((*it)->stop) {
        (*it)->stop();
      }
    }
    session->unsubscribe(listener);
    recorder.stop();
    std::string hung;
    if (!session->stop(kStopWait, hung)) {
      endOnHungModule(hung);
    }
    session.reset();
    if (outputLost.load()) {
      std::cerr << "panelhost run: stopped: standard output can no longer be written (its "
                   "reader went away)\n"
                << std::flush;
      throw CLI::RuntimeError(1);
    }
    if (failed || recorder.lost()) {
      throw CLI::RuntimeError(1);
    }
  });
}

}  // namespace panelhost
