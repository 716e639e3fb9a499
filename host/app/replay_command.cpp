#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <sstream>

#include "commands.h"
#include "panelhost/module_library.h"
#include "panelhost/module_version.h"
#include "panelhost/replay.h"

namespace panelhost {

void addReplayCommand(CLI::App& app) {
  struct settings {
    std::vector<std::string> files;
    panel_options options;
    bool quiet = false;
  };
  auto s = std::make_shared<settings>();
  CLI::App* replay = app.add_subcommand(
      "replay", "Runs scenario files on a virtual clock and checks their expectations");
  replay
      ->add_option("files", s->files,
                   "Scenario files (.scn), or folders whose .scn files are all replayed")
      ->required();
  addPanelOptions(replay, s->options);
  replay->add_flag("-q,--quiet", s->quiet, "Print only failures and the summary");
  replay->callback([s]() {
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
    for (const std::string& file : files) {
      std::ostringstream transcript;
      std::string failure;
      const bool ok = replayScenarioFile(file, s->options, transcript, failure);
      if (!s->quiet || !ok) {
        std::cout << transcript.str();
      }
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
