#include "panelhost/replay.h"

#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>

#include "panelhost/host_session.h"
#include "panelhost/module_library.h"
#include "panelhost/scenario.h"
#include "panelhost/scenario_runner.h"

namespace panelhost {

bool replayScenarioFile(const std::string& path, const panel_options& options, std::ostream& out,
                        std::string& failure) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    failure = path + ": cannot open the file";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const scenario_parse parsed = parseScenario(text.str(), path);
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
  auto begin = [&](const scenario_step* step) {
    std::string error;
    session = host_session::open(options, config, error);
    if (!session) {
      failure = path + ": " + error;
      return false;
    }
    session->host().keepAllHistory();
    if (step != nullptr && step->kind == step_kind::start)
      return true;  // the step starts it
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
        if (!runner.applySetup(step, config, failure))
          return false;
        continue;
      }
      if (!begin(&step))
        return false;
    }
    if (!runner.run(step, *session, failure))
      return false;
  }
  if (!session && !begin(nullptr))
    return false;
  if (!runner.checkWarnings(*session, failure))
    return false;
  if (session->alive()) {
    out << "      (panel stopped)\n";
    session->stop();
  }
  return runner.checkWarnings(*session, failure);
}

}  // namespace panelhost
