// panelhost: a panel host for the vur_orvel module (and any panel module of its kind).
#include <CLI/CLI.hpp>

#include <iostream>

#include "commands.h"
#include "panelhost/emberplus_link.h"
#include "panelhost/router_link_run.h"
#include "panelhost/swp08_link.h"
#include "panelhost/videohub_link.h"
#include "panelhost/web_run.h"
#include "program_console.h"
#include "start_help.h"

int main(int argc, char** argv) {
  // Arguments, file names and the environment arrive in UTF-8 on Windows by the manifest's
  // code page; the console is set to match.
  panelhost::useUtf8Console();
  if (argc <= 1) {
    return panelhost::startWithoutArguments();
  }
  try {
    CLI::App app{
        "panelhost: loads a panel module as the panel host does, plays the host's part (layout, "
        "router, timers) and records every command the panel sends"};
    // File names such as /work/x.scn are arguments, not Windows-style options.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.set_version_flag("--version",
                         "panelhost " PANELHOST_VERSION " (commit " PANELHOST_COMMIT ")",
                         "Print the version of panelhost and the commit it was built from");
    panelhost::addReplayCommand(app);
    // What `run` starts beside its prompt: the web page, then the router links of every
    // protocol built in.
    std::vector<panelhost::run_service> services;
    services.push_back(panelhost::webRunService());
    for (panelhost::run_service& link : panelhost::routerLinkServices(
             {panelhost::emberplusLinkProtocol(), panelhost::swp08LinkProtocol(),
              panelhost::videohubLinkProtocol()})) {
      services.push_back(std::move(link));
    }
    panelhost::addRunCommand(app, std::move(services));
    panelhost::addValidateCommand(app);
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      return app.exit(e);
    }
  } catch (const std::exception& e) {
    std::cerr << "panelhost: " << e.what() << "\n";
    return 1;
  } catch (...) {
    std::cerr << "panelhost: an unknown exception\n";
    return 1;
  }
  return 0;
}
