// The host's side of every command: controls from the layout, the router with its name
// databases and revertive registrations, the timers, and the record of every command.
// Single-threaded: used only from the thread that calls into the module.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "panelhost/bounded_history.h"
#include "panelhost/command_parser.h"
#include "panelhost/layout.h"
#include "panelhost/router_config.h"
#include "panelhost/router_links.h"
#include "panelhost/session_state.h"
#include "vexa/script_host.h"

namespace panelhost {

// A revertive the host owes the module, delivered after the module call that caused it.
struct pending_revertive {
  int device = 0;
  int index = 0;
  int value = 0;
  std::string text;
};

class simulated_host : public script_host {
 public:
  explicit simulated_host(router_config config);
  simulated_host(const simulated_host&) = delete;
  simulated_host& operator=(const simulated_host&) = delete;
  virtual ~simulated_host();

  int hostInterfaceVersion() const override { return 1; }
  // Executes one command (code 0) or releases a reply (code 5). Never calls the module.
  char* hostCommand(const char* text, int code) override;

  // What the host is doing when the next commands come, for the record ("choose Sources 12");
  // kept once here as history keeps texts, not once for each command it causes.
  void setCause(const std::string& cause) { cause_ = session_state::kept(cause); }

  // Revertives queued by commands and routes, oldest first; taking them empties the queue.
  // At most kMaxPending wait at once: past that they are dropped (a poll's range is never
  // expanded beyond it) and only counted; takeDropped() says how many since it was last
  // asked.
  static constexpr std::size_t kMaxPending = 65536;
  std::deque<pending_revertive> takePending();
  bool hasPending() const { return !pending_.empty(); }
  std::size_t takeDropped();

  // The longest property and value TP sets, and the most properties a control holds; TP
  // beyond them is refused with a warning, so that neither the panel's state nor TG's
  // answers grow with what a module sends.
  static constexpr std::size_t kMaxPropertyBytes = 65536;
  static constexpr std::size_t kMaxProperties = 256;

  // Another panel routes on the router: the crosspoint changes and the module is owed a
  // revertive when it registered that destination. False with `error` when refused.
  bool routeAsOtherPanel(int device, int source, int destination, std::string& error);
  // A device backed by an outside router: RC on it goes to `request` (which must not call
  // the module) instead of changing the crosspoint; the crosspoint changes when the router
  // reports it (reportCrosspoint). `request` returns false with a reason to refuse.
  using route_request = std::function<bool(int source, int destination, std::string& refusal)>;
  void setRouteRequest(int device, route_request request);
  // The router reports what a destination carries (0: nothing), whoever routed it: the
  // crosspoint changes and the module is owed a revertive when it registered that
  // destination.
  bool reportCrosspoint(int device, int destination, int source, std::string& error);
  // The state of the link to an outside router, shown with the device.
  void setLink(int device, std::string state, std::string target);

  // Changes a crosspoint or a name without telling anyone (setting up a scenario).
  bool setCrosspoint(int device, int destination, int source, std::string& error);
  bool setName(int device, int database, int index, const std::string& name, std::string& error);

  // Timers, on the host's clock in milliseconds.
  std::int64_t now() const { return nowMs_; }
  void setNow(std::int64_t nowMs) { nowMs_ = nowMs; }
  // The earliest time a running timer is due, if any runs.
  std::optional<std::int64_t> nextDue() const;
  // The timer due earliest at or before `until` (lowest id first on a tie), rescheduled for
  // its next interval; the clock moves to its due time. False when none is due.
  bool takeDueTimer(std::int64_t until, int& id);

  // The layout being shown, if PS succeeded.
  bool layoutShown() const { return shown_; }
  const std::string& panel() const { return panel_; }
  // The control on the shown panel, null when there is none of that name.
  control_state* control(const std::string& name);
  // The operator's choice on a list, as the host records it before telling the module.
  void recordChoice(const std::string& list, int index);

  const router_config& routers() const { return config_; }
  int timerInterval(int id) const;  // -1 when the timer is not running

  // The latest commands the module sent, warnings and events, oldest first: at most as
  // many of each and as many bytes as the state shows (session_state::kCommandsKept,
  // kCommandBytesKept, ...), unless keepAllHistory() was called, with texts as
  // session_state::kept() makes them. Older ones are only counted; sequences go on.
  const std::deque<command_record>& commands() const { return commands_.entries(); }
  const std::deque<host_warning>& warnings() const { return warnings_.entries(); }
  void warn(const std::string& source, const std::string& text);
  const std::deque<host_event>& events() const { return events_.entries(); }
  void note(const std::string& text);
  std::uint64_t commandCount() const { return commands_.count(); }
  std::uint64_t warningCount() const { return warnings_.count(); }
  std::uint64_t eventCount() const { return events_.count(); }
  // Keeps every entry from now on (replay, whose expectations read each one; its script is
  // finite). A running panel keeps the bounded window.
  void keepAllHistory();
  // The crosspoints the router had at start, by device.
  const router_config& initialRouters() const { return initial_; }

  // Called for each command and warning as it is recorded (on the module thread).
  std::function<void(const command_record&)> onCommand;
  std::function<void(const host_warning&)> onWarning;

  // Replies given to the module and not yet handed back.
  std::size_t outstandingReplies() const { return replies_.size(); }

  // Fills `state` with everything but what the session adds: the version, the module's
  // liveness, its reloads and the ticks delivered.
  void fillState(session_state& state) const;

 private:
  struct registration {
    int device, first, last;
  };
  struct timer {
    int intervalMs;
    std::int64_t dueMs;
  };
  // What the host does for each command of the language (commandForms()). A handler
  // answers null (nullopt) or a text; whether the module hands the text back is the row's
  // reply rule (command_form::lent).
  using command_handler = std::optional<std::string> (simulated_host::*)(const char* word,
                                                                         const host_command& c);
  struct command_row {
    command_kind kind;
    command_handler run;
  };
  static const command_row& commandRow(command_kind kind);

  char* execute(const char* text);
  char* reply(const command_form& form, const std::string& text);

  std::optional<std::string> textPut(const char* word, const host_command& c);
  std::optional<std::string> textGet(const char* word, const host_command& c);
  std::optional<std::string> controlSwitch(const char* word, const host_command& c);
  std::optional<std::string> panelShow(const char* word, const host_command& c);
  std::optional<std::string> listControls(const char* word, const host_command& c);
  std::optional<std::string> deviceLookup(const char* word, const host_command& c);
  std::optional<std::string> route(const char* word, const host_command& c);
  std::optional<std::string> nameLookup(const char* word, const host_command& c);
  std::optional<std::string> revertivesRegister(const char* word, const host_command& c);
  std::optional<std::string> revertivesPoll(const char* word, const host_command& c);
  std::optional<std::string> timerSet(const char* word, const host_command& c);
  std::optional<std::string> scriptStopped(const char* word, const host_command& c);

  // The device of RR or RP, null with a warning when it is unknown or the range is not
  // within its destinations.
  const device_config* revertiveRange(const char* word, const host_command& c);
  // False when the queue is full (the revertive is counted as dropped).
  bool queueRevertive(int device, int destination);
  bool registered(int device, int destination) const;
  bool checkControl(const char* code, const std::string& panel, const std::string& control,
                    control_state*& out);
  void showLayout(const std::string& path, const panel_layout& layout);

  router_config config_;
  std::map<int, route_request> routeRequests_;
  router_links links_;
  std::string cause_;
  std::deque<pending_revertive> pending_;
  std::size_t dropped_ = 0;
  std::vector<registration> registrations_;
  std::map<int, timer> timers_;
  std::int64_t nowMs_ = 0;
  bool shown_ = false;
  std::string panel_;
  std::string layoutPath_;
  panel_layout layout_;
  std::vector<control_state> controls_;
  bounded_history<command_record> commands_{session_state::kCommandsKept,
                                            session_state::kCommandBytesKept};
  bounded_history<host_warning> warnings_{session_state::kWarningsKept,
                                          session_state::kWarningBytesKept};
  bounded_history<host_event> events_{session_state::kEventsKept, session_state::kEventBytesKept};
  router_config initial_;
  // Replies lent to the module until it hands them back.
  std::map<const char*, std::unique_ptr<char[]>> replies_;
  // Replies the module never hands back stay the host's for good; they are the handlers'
  // fixed texts (PS's "OK"), each kept once.
  std::set<std::string> ownReplies_;
};

}  // namespace panelhost
