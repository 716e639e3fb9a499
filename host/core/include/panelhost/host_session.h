// One panel module on the simulated host: loads it, creates the panel, delivers events
// through the contract checker, and delivers the revertives that commands cause once the
// module call that sent them has returned. Single-threaded: replay drives it directly on
// a virtual clock, live_session on its module thread in real time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "panelhost/bounded_history.h"
#include "panelhost/panel_options.h"
#include "panelhost/router_config.h"
#include "panelhost/session_state.h"
#include "panelhost/simulated_host.h"

namespace panelhost {

class contract_monitor;
class module_library;

class host_session {
 public:
  // Loads the module file that `options` names (the panel is not created yet), on the router
  // `config` (the caller reads it, see readRouterConfig, and may change it first:
  // options.configPath is not read here). `onModuleCall` is told before every call into the
  // module, naming it ("the factory", "notify (tick 1)"), and with "" once it has returned;
  // on the thread that calls the module. Null with `error` set on failure.
  using call_listener = std::function<void(const std::string& call)>;
  static std::unique_ptr<host_session> open(const panel_options& options, router_config config,
                                            std::string& error, call_listener onModuleCall = {});
  ~host_session();  // destroys the panel if it is alive, then unloads the module
  host_session(const host_session&) = delete;
  host_session& operator=(const host_session&) = delete;

  const std::string& modulePath() const { return modulePath_; }
  const std::string& basePath() const { return basePath_; }

  // Creates the panel (its start-up runs inside the factory), again after stop() as the
  // host opens a closed panel anew. False when it is alive or the factory gave nothing.
  bool start(std::string& error);
  // Destroys the panel (it sends "AS"). Nothing happens when it is not alive.
  void stop();
  // Ends the panel as stop() does, unloads the module, loads its file anew and creates the
  // panel on the same host, with the same base path: the router (crosspoints, names,
  // devices) stays as it is. `ended`, when given, gets the state once the old module is
  // gone. False with `error` when the file does not load or the factory gives no panel: the
  // session goes on without one, refusing panel steps with that reason, until a reload
  // succeeds. Told to the operator as a host event, or a warning.
  bool reload(std::string& error, session_state* ended = nullptr);
  bool alive() const;
  bool started() const { return started_; }

  // Events. Each is refused (false, `error` set) when the panel is not alive; each delivers
  // the revertives it caused before it returns. `cause` names it in the record.
  bool controlEvent(const std::string& panel, const std::string& control,
                    const std::string& message, const std::string& cause, std::string& error);
  bool choose(const std::string& list, int index, std::string& error);
  bool press(const std::string& button, std::string& error);
  bool revertive(int device, int index, int value, const std::string& text, std::string& error);
  bool route(int device, int source, int destination, std::string& error);
  // An outside router reports a crosspoint (see simulated_host::reportCrosspoint).
  bool reported(int device, int destination, int source, std::string& error);
  // A query; `answer` is empty when the module answered null.
  bool query(const std::string& text, std::optional<std::string>& answer, std::string& error);
  // Each tick delivered is kept in the state's `ticks`, silent ones too.
  bool tick(int id, std::string& error);
  // Any code with a number as its data (codes 4 and 7 carry numbers; codes the module
  // ignores get one too). Codes 1, 2 and 3 need records or texts and are refused; code 5
  // goes through the contract checker, which refuses a buffer the module never answered.
  bool raw(int code, int number, std::string& error);

  // Moves the clock to `untilMs`, ticking every timer that falls due on the way, in time
  // order. Nothing happens when the clock is already there.
  void advanceTo(std::int64_t untilMs);
  std::int64_t now() const { return host_->now(); }

  simulated_host& host() { return *host_; }
  const simulated_host& host() const { return *host_; }
  // The whole state, with the contract checker's findings among the warnings.
  session_state state() const;

  // Grows with every event, clock step and set-up change.
  std::uint64_t version() const { return version_; }
  void touch() { changed(); }

  // Called after every event and clock step that changed something.
  std::function<void()> onChange;

 private:
  host_session() = default;
  bool deliverable(std::string& error) const;
  void notify(void* data, int code, const std::string& event, std::string* answer);
  void deliverPending();
  void deliverRound();
  // After a change of the router from outside the panel (another panel, a real router).
  void routerChanged();
  void collectViolations();
  // A new contract checker on the same host, for a new script object, its findings counted
  // afresh.
  void newMonitor();
  void changed();
  bool reloadFailed(const std::string& error);

  // Names the call into the module for as long as it lasts.
  class module_call;

  call_listener onModuleCall_;
  std::string modulePath_;
  std::string basePath_;
  std::unique_ptr<module_library> library_;
  std::string firstVersion_;  // the version of the copy first loaded
  std::unique_ptr<simulated_host> host_;
  std::unique_ptr<contract_monitor> monitor_;
  bool started_ = false;
  std::string noModuleWhy_;  // why a reload left the session without a panel
  module_reload_state reload_;
  start_up_record startUp_;
  std::size_t violationsSeen_ = 0;
  bool toldTooMany_ = false;
  std::uint64_t version_ = 0;
  bounded_history<tick_record> ticks_{session_state::kTicksKept,
                                      session_state::kTicksKept * sizeof(tick_record)};
};

}  // namespace panelhost
