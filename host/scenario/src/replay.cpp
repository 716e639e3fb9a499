/*
 * Plays a scenario file against a panel module and expands a path into the scenario files it
 * names. Set-up steps edit a router_config while no session exists; the first step that needs the
 * panel opens the session from that config, and every step from there on goes through
 * scenario_runner::run. The first step that fails ends the replay, with its reason in `failure`.
 */
#include "panelhost/replay.h"

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <system_error>

#include "panelhost/host_session.h"
#include "panelhost/module_library.h"
#include "panelhost/path_text.h"
#include "panelhost/scenario.h"
#include "panelhost/scenario_runner.h"

namespace panelhost {

bool replayScenarioFile(const std::string& path, const panel_options& options, std::ostream& out,
                        std::string& failure) {
  const scenario_parse parsed = readScenarioFile(path);
  if (!parsed.ok) {
    failure = parsed.error;
    return false;
  }
  router_config_result read = readRouterConfig(options);
  if (!read.ok) {
    failure = read.error;
    return false;
  }
  router_config config = std::move(read.config);
  out << "== " << path << "\n";
  scenario_runner runner(path, folderOf(path), out);
  std::unique_ptr<host_session> session;
  // Opens the session with the config as the steps so far left it, then starts the panel, unless
  // `step` is itself `start`, which must find it not yet started. Null means that no step needed a
  // panel; the module is still started once.
  auto begin = [&](const scenario_step* step) {
    std::string error;
    session = host_session::open(options, config, error);
    if (!session) {
      failure = path + ": " + error;
      return false;
    }
    // Set before the panel starts: the runner passes over entries the host has dropped, so a
    // command lost that way could never meet its expectation.
    session->host().keepAllHistory();
    if (step != nullptr && step->kind == step_kind::start) {
      return true;  // the step starts it
    }
    if (!session->start(error)) {
      failure = path + ": " + error;
      return false;
    }
    out << "      (panel started)\n";
    return true;
  };
  for (const scenario_step& step : parsed.steps) {
    if (!session) {
      if (!needsPanel(step.kind)) {
        out << std::setw(5) << step.line << " | " << step.written << "\n";
        if (!runner.applySetup(step, config, failure)) {
          return false;
        }
        continue;
      }
      if (!begin(&step)) {
        return false;
      }
    }
    if (!runner.run(step, *session, failure)) {
      return false;
    }
  }
  if (!session && !begin(nullptr)) {
    return false;
  }
  // Warnings are settled before the stop, then again after it, as stopping can cause its own.
  // Commands left unmatched do not fail a replay.
  if (!runner.checkWarnings(*session, failure)) {
    return false;
  }
  if (session->alive()) {
    out << "      (panel stopped)\n";
    session->stop();
  }
  return runner.checkWarnings(*session, failure);
}

bool scenarioFilesOf(const std::string& path, std::vector<std::string>& files, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code failed;
  // A path that does not exist also counts as a file here; reading it later reports the error.
  if (!fs::is_directory(pathOfText(path), failed)) {
    files.push_back(path);
    return true;
  }
  std::string folder = path;
  // "dir/" names the same folder; "/" and a drive's root stay whole.
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\') &&
         folder[folder.size() - 2] != ':') {
    folder.pop_back();
  }
  std::vector<std::string> names;
  for (fs::directory_iterator it(pathOfText(folder), failed), end; !failed && it != end;
       it.increment(failed)) {
    const fs::path name = it->path().filename();
    if (name.extension() == ".scn") {
      names.push_back(textOfPath(name));
    }
  }
  if (failed) {
    error = path + ": cannot list the folder";
    return false;
  }
  if (names.empty()) {
    error = path + ": a folder with no .scn file";
    return false;
  }
  // Directory order is unspecified, so sorting fixes the order of replay. It compares text:
  // "10.scn" comes before "2.scn".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    files.push_back(joinPathText(folder, name));
  }
  return true;
}

}  // namespace panelhost
