#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "commands.h"
#include "panelhost/child_run.h"
#include "panelhost/module_library.h"
#include "panelhost/module_version.h"
#include "panelhost/replay.h"

namespace panelhost {

namespace {

struct replay_settings {
  std::vector<std::string> files;
  panel_options options;
  bool quiet = false;
  bool inProcess = false;
  double timeoutSeconds = 600;
  std::string childChannel;  // set in the child that replays one file
};

// Replays `file` here, printing its transcript as the settings say; true when it passed,
// else `failure` says why.
bool replayHere(const replay_settings& s, const std::string& file, std::string& failure) {
  if (!s.quiet) {
    // As it goes, so that a crash shows the transcript up to the step that caused it.
    std::cout << std::unitbuf;
    return replayScenarioFile(file, s.options, std::cout, failure);
  }
  std::ostringstream transcript;
  const bool ok = replayScenarioFile(file, s.options, transcript, failure);
  if (!ok) {
    std::cout << transcript.str();
  }
  std::cout.flush();
  return ok;
}

// Replays `file` in a child process of its own (this program again, with --in-process), so
// that a module that crashes or hangs fails this file alone; the child prints the transcript.
bool replayInChild(const replay_settings& s, const std::string& file, std::string& failure) {
  std::vector<std::string> args = {"replay", "--in-process", "--module",
                                   chosenModulePath(s.options.modulePath)};
  if (!s.options.basePath.empty()) {
    args.insert(args.end(), {"--base", s.options.basePath});
  }
  if (!s.options.configPath.empty()) {
    args.insert(args.end(), {"--config", s.options.configPath});
  }
  if (s.quiet) {
    args.push_back("--quiet");
  }
  // Not "--": the channel's option comes after the file.
  args.push_back(!file.empty() && file[0] == '-' ? "./" + file : file);
  child_limits limits;
  limits.timeoutSeconds = s.timeoutSeconds;
  const check_result result = runInChild(executablePath(), args, limits);
  if (result.status == check_status::passed) {
    return true;
  }
  failure = result.status == check_status::failed
                ? result.message
                : file + ": " + statusName(result.status) + ": " + result.message;
  return false;
}

// In the child: the one file, its result on the channel.
void replayAsChild(const replay_settings& s) {
  if (s.files.size() != 1 || !openChildChannel(s.childChannel)) {
    std::cerr << "panelhost replay: --child-channel needs one file and a channel this program "
                 "made\n";
    throw CLI::RuntimeError(1);
  }
  noteChildProgress("replaying " + s.files[0]);
  std::string failure;
  const bool ok = replayHere(s, s.files[0], failure);
  sendChildResult(ok ? check_status::passed : check_status::failed, failure);
}

}  // namespace

void addReplayCommand(CLI::App& app) {
  auto s = std::make_shared<replay_settings>();
  CLI::App* replay = app.add_subcommand(
      "replay", "Runs scenario files on a virtual clock and checks their expectations");
  replay
      ->add_option("files", s->files,
                   "Scenario files (.scn), or folders whose .scn files are all replayed")
      ->required();
  addPanelOptions(replay, s->options);
  replay->add_flag("-q,--quiet", s->quiet, "Print only failures and the summary");
  replay->add_flag("--in-process", s->inProcess,
                   "Replay each file in this process, not in a child process of its own (for "
                   "a debugger; a crash of the module then ends the run)");
  replay
      ->add_option("--timeout", s->timeoutSeconds,
                   "Seconds each file may take in its child process before it fails "
                   "(default 600)")
      ->check(CLI::PositiveNumber);
  replay->add_option("--child-channel", s->childChannel)->group("");
  replay->callback([s]() {
    if (!s->childChannel.empty()) {
      replayAsChild(*s);
      return;
    }
    int passed = 0;
    int failed = 0;
    // A report names exactly what it tested; a file that is no module fails at once rather
    // than once for each scenario.
    const std::string module = chosenModulePath(s->options.modulePath);
    module_version version;
    std::string loadError;
    if (!inspectModule(module, version, loadError)) {
      std::cout << "FAIL " << loadError << "\n0 passed, 1 failed\n";
      throw CLI::RuntimeError(1);
    }
    std::cout << "module " << module << ", " << describeModuleVersion(version) << "\n";
    std::vector<std::string> files;
    for (const std::string& given : s->files) {
      std::string error;
      if (!scenarioFilesOf(given, files, error)) {
        ++failed;
        std::cout << "FAIL " << error << "\n";
      }
    }
    std::cout.flush();
    for (const std::string& file : files) {
      std::string failure;
      const bool ok =
          s->inProcess ? replayHere(*s, file, failure) : replayInChild(*s, file, failure);
      if (ok) {
        ++passed;
        std::cout << "PASS " << file << "\n";
      } else {
        ++failed;
        std::cout << "FAIL " << failure << "\n";
      }
      std::cout.flush();
    }
    std::cout << passed << " passed, " << failed << " failed\n";
    if (failed > 0) {
      throw CLI::RuntimeError(1);
    }
  });
}

}  // namespace panelhost
