// Writes a running session as a scenario file that `panelhost replay` passes: each step the
// operator took, then an `expect` line for every command the module sent in return.
#pragma once

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "panelhost/session_state.h"

namespace panelhost {

class session_recorder {
 public:
  // Starts a file at `path`: the router it replays on (`configPath`, empty: the built-in
  // one), the panel's start and the commands of `state` so far. Texts holding `basePath` are
  // written with ${base}, so that the file replays wherever the module is. False with
  // `error` when the file cannot be written.
  bool start(const std::string& path, const std::string& configPath, const std::string& basePath,
             const session_state& state, std::string& error);
  void stop();
  bool recording() const;
  std::string path() const;

  // A step typed at the prompt, before it runs; the commands of `before` are written first.
  void beginStep(const std::string& line, const session_state& before);
  // The step's commands are in `after`; `refused` says why it was not run, if so.
  void endStep(const session_state& after, const std::string& refused);
  // Any change of the session: commands no prompt step caused (a timer's tick, the web
  // page) are written after the step that caused them.
  void follow(const session_state& state);
  // The module was reloaded (on the module thread, before any other work): `before` is the
  // session once the old panel was ended (the router as the new module finds it), `after`
  // once the new module's factory has returned (no panel when it failed).
  void moduleReloaded(const session_state& before, const session_state& after);

 private:
  void writeCommands(const session_state& state, bool byPrompt);
  bool causedByStep(const session_state& state) const;
  bool writeRouterChanges(const session_state& state);
  std::string withBase(const std::string& text) const;
  void writeLine(const std::string& line);

  mutable std::mutex mutex_;
  std::ofstream out_;
  std::string path_;
  std::string basePath_;
  std::vector<router_state> routers_;  // as the file has them so far
  std::uint64_t lastCommand_ = 0;
  std::uint64_t lastWarning_ = 0;
  bool inStep_ = false;
  std::string step_;
};

// How a step typed at the prompt is written: as typed, or as a comment when replaying it
// would not do what it did live (a real-time wait, an expectation of a command the
// recording already expects).
std::string recordedStep(const std::string& line);

}  // namespace panelhost
