// Services that `panelhost run` starts beside its prompt: the web page and the Ember+ link.
// An extension adds its options to the `run` subcommand, is started once the panel is up and
// stopped before the panel is destroyed; extensions start in the order the program gives
// them and stop in the reverse order.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace panelhost {

class live_session;

struct run_extension {
  std::string name;  // for messages, e.g. "web"
  // Adds the extension's options to `run` (e.g. --port, --bind); the values are read when
  // `start` is called.
  std::function<void(CLI::App& run)> addOptions;
  // Starts the service on `session`; prints how to reach it (e.g. its address) to `out`.
  // Returns false with `error` set when it cannot start; `run` then exits non-zero. A start
  // that waits for the module thread asks `stopRequested` now and then and gives up once it
  // says true (the module may hang in a call: `run` names it).
  std::function<bool(live_session& session, std::ostream& out, std::string& error,
                     const std::function<bool()>& stopRequested)>
      start;
  // Stops the service; called before the session ends, also when `start` failed.
  std::function<void()> stop;
};

// `run` itself offers --module, --base, --config and --no-prompt (no prompt: serve until
// SIGINT or SIGTERM, reading nothing from standard input).
//
// The program adds the extensions it was built with (host/app/main.cpp), on Linux: the web
// page's, webRunExtension() from panelhost/web_run.h, then the Ember+ link's,
// emberplusRunExtension() from panelhost/emberplus_run.h (it shares the page's --bind).
}  // namespace panelhost
