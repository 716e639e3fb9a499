// Services that `panelhost run` starts beside its prompt (the web page is one). An
// extension adds its options to the `run` subcommand, is started once the panel is up and
// stopped before the panel is destroyed.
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
  // Returns false with `error` set when it cannot start; `run` then exits non-zero.
  std::function<bool(live_session& session, std::ostream& out, std::string& error)> start;
  // Stops the service; called before the session ends, also when `start` failed.
  std::function<void()> stop;
};

// `run` itself offers --module, --base, --config and --no-prompt (no prompt: serve until
// SIGINT or SIGTERM, reading nothing from standard input).
//
// The program adds the extensions it was built with (host/app/main.cpp): the web page's,
// `run_extension webRunExtension()` from panelhost/web_run.h, whenever the target
// panelhost_web exists.
}  // namespace panelhost
