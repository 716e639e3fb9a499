// Writes a running session as a scenario file that `panelhost replay` passes: each step the
// operator took, then an `expect` line for every command the module sent in return. Every
// line is a step written through the scenario language's own table (scenarioLine), or a
// comment written through it too (scenarioComment), whatever its text holds.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "panelhost/output_file.h"
#include "panelhost/router_config.h"
#include "panelhost/scenario.h"
#include "panelhost/session_state.h"

namespace panelhost {

class session_recorder {
 public:
  // Starts a file at `path` (a recording ends by itself when the file reaches the most a
  // scenario may hold): the router it replays on (`configPath`, empty: the built-in
  // one), the panel's start and what the panel's latest start sent (state.startUp: the
  // factory's commands and those of its start-up poll's revertives). Paths in the base path
  // are written with ${base} (basePathWritten), so that the file replays wherever the module
  // is.
  // False with `error` when the file cannot be written (a device, a FIFO or a socket is
  // refused before a byte is written, and opening never waits) or cannot name the router.
  bool start(const std::string& path, const std::string& configPath, const std::string& basePath,
             const session_state& state, std::string& error);
  // Closes the file; a close that fails is told as a write that fails.
  void stop();
  bool recording() const;
  // A recording of this recorder stopped because its file could not be written: every
  // write and the close are checked; the file then ends with the last line written whole.
  bool lost() const;
  // `tell` hears, with the file and the reason, each time a recording stops by itself: its
  // file could not be written (lost() then holds), or holds the most a scenario may. It is
  // called on the thread that wrote, with the recorder's lock held: it must not call back.
  void onStopped(std::function<void(const std::string&)> tell);
  std::string path() const;

  // A step typed at the prompt, before it runs; the commands of `before` are written first.
  void beginStep(const std::string& line, const session_state& before);
  // The step's commands are in `after`; `refused` says why it was not run, if so. `answer`:
  // a query's answer (none: null).
  void endStep(const session_state& after, const std::string& refused,
               const std::optional<std::string>& answer = std::nullopt);
  // Any change of the session: commands no prompt step caused (a timer's tick, the web
  // page) are written after the step that caused them, and each tick that sent none as a
  // `tick` step of its own.
  void follow(const session_state& state);
  // The module was reloaded (on the module thread, before any other work): `before` is the
  // session once the old panel was ended (the router as the new module finds it), `after`
  // once the new module's factory has returned (no panel when it failed). The file starts
  // afresh, so that it replays alone against the new module.
  void moduleReloaded(const session_state& before, const session_state& after);

 private:
  // Opens `path` anew, empty, and writes the file's first line; false with `error` when it
  // cannot.
  bool beginFile(const std::string& path, std::string& error);
  // The file could not be written: the recording stops, and `tell_` hears why.
  void lose(const std::string& error);
  void writeCommands(const session_state& state, bool byPrompt);
  void writeExpected(const command_record& command, bool replayable);
  void writeWarnings(const session_state& state, bool replayable);
  void writeStep(const scenario_step& step);
  // `text` as comment lines, whatever it holds (scenarioComment).
  void writeComment(const std::string& text);
  // The router the file replays on: `config FILE`, or a comment for the built-in one.
  void writeRouter();
  // Only writeStep and writeComment write lines: each a step's line (scenarioLine) or a
  // comment's (scenarioComment), so that no text written reads as another step. At the limit
  // of a scenario the file ends with a comment saying so instead.
  void writeLine(const std::string& line);
  // The only writer of the file: false with `error` when a line cannot be written.
  bool writeLines(const std::vector<std::string>& lines, std::string& error);
  std::string withBase(const std::string& text) const;
  void seen(const session_state& state);

  mutable std::mutex mutex_;
  output_file file_;
  std::string path_;
  std::optional<scenario_step> config_;  // how the file names its router (none: built in)
  router_config configured_;             // that router, as a replay starts it
  std::string basePath_;
  std::vector<router_state> routers_;  // as the file has them so far
  std::uint64_t lastCommand_ = 0;
  std::uint64_t lastWarning_ = 0;
  std::uint64_t lastTick_ = 0;
  bool inStep_ = false;
  std::string step_;
  bool panelAlive_ = true;  // false after a failed reload: steps are comments
  // What the file holds, kept within what a scenario may hold (kMaxScenarioLines and
  // kMaxScenarioBytes): at the limit the recording stops, so that the file still replays.
  int lines_ = 0;
  std::size_t bytes_ = 0;
  bool lost_ = false;
  std::string lastError_;
  std::function<void(const std::string&)> tell_;
};

}  // namespace panelhost
