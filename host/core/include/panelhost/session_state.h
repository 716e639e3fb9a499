// What the simulated host shows of itself: the panel's controls, the router, the timers and
// everything the module has sent. Plain values, copied out of the host, safe to keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "panelhost/layout.h"
#include "panelhost/router_config.h"

namespace panelhost {

// One control of the shown layout, as the layout made it and the panel has changed it since.
// Its `properties` hold every property set so far, by the layout or by TP: "text", "select",
// "statesheet", "value", "alarm", ... A list's "select" is the index the operator last chose
// ("-1": none).
struct control_state : layout_control {
  // Lists only: the names the host filled in from the router's name database; items[i] is
  // index i + 1 (the index a choice reports).
  std::vector<std::string> items;
};

// A named look of a button (e.g. "ZQ_TakeHigh"): style names to values, as in the layout
// ("background", "color", "border").
using statesheet_state = layout_statesheet;

// A device as the host holds it now: its crosspoints (crosspoints[d - 1] is the source on
// destination d now) and names as they are, and the link to an outside router.
struct router_state : device_config {
  // Devices backed by an outside router: "connecting", "live" or "lost", and where it is
  // ("127.0.0.1:9000 matrix 0.1.0"). Empty for the simulated router.
  std::string link;
  std::string linkTarget;
};

struct timer_state {
  int id = 0;
  int intervalMs = 0;
};

// One command text the module sent, with what the host answered.
// Its texts are kept as session_state::kept() makes them.
struct command_record {
  std::uint64_t sequence = 0;  // 1 for the first command of the session, then +1 each
  std::string text;            // as sent (see kept())
  bool replied = false;        // the host answered something other than null
  std::string reply;           // the answer when replied
  std::string cause;           // the event being handled, e.g. "choose Sources 12"
};

// A note from the host (malformed command, unknown control, ...) or the contract checker.
struct host_warning {
  std::uint64_t sequence = 0;  // 1, 2, ... in order of occurrence
  std::string source;          // "host" or "contract"
  std::string text;
};

// Something the host did to the panel besides the operator's actions, e.g. "revertive 7
// 34 12 \"Camera 12\"" (a poll's burst is one entry).
struct host_event {
  std::uint64_t sequence = 0;  // 1, 2, ... in order of occurrence
  std::string text;
};

// A timer tick the session delivered (a timer falling due, the `tick` step). A tick that
// sent no command shows nowhere else; one that did also names itself as its commands' cause.
struct tick_record {
  std::uint64_t sequence = 0;      // 1, 2, ... in order of delivery
  int timer = 0;                   // the timer's id
  std::uint64_t afterCommand = 0;  // the sequence of the last command before it (0: none)
  std::uint64_t commands = 0;      // how many it caused, those of its revertives included
};

// What the panel's latest start sent: the factory's commands and warnings, then those of the
// revertives it owed once the factory returned (a start-up poll's answers), which a replay's
// `start` step brings about alike. By sequence: the commands after `commandsBefore` up to
// `lastCommand`, the warnings after `warningsBefore` up to `lastWarning` (all 0 before a
// start).
struct start_up_record {
  std::uint64_t commandsBefore = 0;
  std::uint64_t lastCommand = 0;
  std::uint64_t warningsBefore = 0;
  std::uint64_t lastWarning = 0;
};

// The module loaded anew during the session (`panelhost run --watch`, the prompt's `reload`).
struct module_reload_state {
  std::uint64_t count = 0;  // reloads tried so far; 0: the module first loaded is the one
  bool loaded = false;      // the latest reload loaded the file and its factory made a panel
  std::string version;      // the reloaded copy's version (describeModuleVersion), if it loaded
  std::string error;        // why the latest reload failed
};

struct session_state {
  std::uint64_t version = 0;            // grows with every change
  bool moduleAlive = false;             // created and not yet destroyed
  std::string moduleVersion;            // the loaded copy's (describeModuleVersion); empty: none
  std::string panel;                    // the panel the layout is shown in ("1"), empty before PS
  std::string layoutPath;               // the file PS loaded, empty before
  std::string title;                    // the layout's title
  int width = 0, height = 0;            // the layout's size
  std::vector<control_state> controls;  // in layout order
  std::vector<statesheet_state> statesheets;
  std::vector<router_state> routers;
  std::vector<timer_state> timers;  // the running ones, by id
  std::int64_t nowMs = 0;           // the host's clock (virtual in replay, real in run)
  // The latest commands (at most kCommandsKept), oldest first; commandCount counts all.
  std::vector<command_record> commands;
  std::uint64_t commandCount = 0;
  std::vector<host_warning> warnings;  // the latest (at most kWarningsKept), oldest first
  std::uint64_t warningCount = 0;

  static constexpr std::size_t kCommandsKept = 1000;
  std::vector<host_event> events;  // the latest (at most kEventsKept), oldest first
  std::uint64_t eventCount = 0;
  module_reload_state reload;      // how the latest reload of the module went
  start_up_record startUp;         // what the panel's latest start sent
  std::vector<tick_record> ticks;  // the latest (at most kTicksKept), oldest first
  std::uint64_t tickCount = 0;

  static constexpr std::size_t kWarningsKept = 200;
  static constexpr std::size_t kEventsKept = 200;
  // Ticks come in their hundreds only when the module thread was held up; older ones are
  // counted.
  static constexpr std::size_t kTicksKept = 256;
  // History is bounded in bytes too (its texts, oldest entries dropped first), so that a
  // module sending huge texts cannot grow it: the commands (with replies and causes), and
  // the warnings and events each.
  static constexpr std::size_t kCommandBytesKept = std::size_t{2} << 20;
  static constexpr std::size_t kWarningBytesKept = std::size_t{512} << 10;
  static constexpr std::size_t kEventBytesKept = std::size_t{512} << 10;
  // How much of one text history keeps. Every text in history (command, reply, cause,
  // warning, event) is kept as kept() makes it: its first kTextKept bytes, "..." marking a
  // cut, control characters written as \xNN, so that no text breaks a line where it is
  // shown (the transcript, the prompt, the page).
  static constexpr std::size_t kTextKept = 4096;
  static std::string kept(const std::string& text);

  const control_state* control(const std::string& name) const {
    for (const control_state& c : controls) {
      if (c.name == name) {
        return &c;
      }
    }
    return nullptr;
  }
  const router_state* router(int device) const {
    for (const router_state& r : routers) {
      if (r.device == device) {
        return &r;
      }
    }
    return nullptr;
  }
};

}  // namespace panelhost
