// A running panel for interactive use (`panelhost run`, the web page): the loaded module on
// the simulated host, with timers in real time (interval in milliseconds).
//
// Threads. The session owns one thread, the module thread. Every call into the module
// (factory, notify, destructor) and every change of the host's state happens there, one at
// a time, in the order the work was posted. All public operations may be called from any
// thread except where noted; none of them calls into the module on the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "panelhost/panel_options.h"
#include "panelhost/session_state.h"

namespace panelhost {

class host_session;

// The outcome of an action, once the module thread has carried it out.
struct action_result {
  bool ok = false;
  std::string error;      // why the action was refused (unknown control, no such device, ...)
  std::string answer;     // query: the module's answer ("" when it answered null)
  bool answered = false;  // query: the module answered something other than null
  bool taken = true;      // false: the session never took the work (busy or stopping)
  bool withheld = false;  // its check refused it on the module thread: it did not run
};

// Asked on the module thread right before an action runs, with the state the panel is in
// then: "" lets it run; otherwise the action does not run and says why (`withheld`).
using action_check = std::function<std::string(const session_state& now)>;

class live_session {
 public:
  // Loads the module and creates the panel on the module thread; returns once start-up
  // (and the revertives it asked for) has run. Null with `error` set when the module or the
  // router configuration cannot be loaded. `giveUp`, when given, is asked now and then while
  // start-up runs; true makes start() give up on a module that does not return (see stop()
  // for what is left behind). `onModuleCall`, when given, is told of every call into the
  // module on the module thread, as host_session::open tells it. `onStarted`, when given, is
  // called on the module thread once start-up has run, before any timer ticks or other work
  // (a recording starts there, so that nothing the panel does escapes it).
  using call_listener = std::function<void(const std::string& call)>;
  using start_listener = std::function<void(host_session& session)>;
  static std::unique_ptr<live_session> start(const panel_options& options, std::string& error,
                                             const std::function<bool()>& giveUp = {},
                                             call_listener onModuleCall = {},
                                             start_listener onStarted = {});
  // Destroys the panel on the module thread (it sends "AS"), unloads the module and joins
  // the thread. Listeners are not called after this begins.
  ~live_session();
  // The same, waiting at most `limit`. False when the module thread is still inside the
  // module then, with `hung` naming the call (see moduleCall()): the session is given up,
  // its thread and state left as they are for the process to end, which must follow soon
  // (by std::_Exit: the module may still run). The destructor then does nothing.
  bool stop(std::chrono::milliseconds limit, std::string& hung);
  // The call into the module that the module thread is in now ("notify (tick 1)", "the
  // factory", "the destructor", ...), "" when it is in none.
  std::string moduleCall() const;
  live_session(const live_session&) = delete;
  live_session& operator=(const live_session&) = delete;

  // The state after the latest change. Cheap: shares one immutable copy.
  std::shared_ptr<const session_state> snapshot() const;

  // Called on the module thread after every change (a module call that sent commands, a
  // route, a tick), with the new state. Keep it short: the module waits. Returns an id for
  // unsubscribe; a listener may unsubscribe itself from inside the call.
  using listener = std::function<void(const session_state&)>;
  int subscribe(listener callback);
  void unsubscribe(int id);

  // Who posts work. Each producer has a share of the queue of its own, so that one that
  // floods (a network peer through a service) never keeps the other out; while both have
  // work waiting, neither waits behind more than kTurnsGiven entries of the other.
  enum class producer {
    service,   // a service of the run: a router link, ...
    operator_  // the operator: actions (the web page) and the prompt
  };
  // The bounds of each producer's share: entries waiting, and bytes (each entry counts
  // kEntryBytes and the bytes its poster says it carries). Work past them is refused:
  // post() returns false, an action's future says "the session is busy"; the first refusal
  // is told as a host warning, the next ones only once that share has drained.
  static constexpr std::size_t kQueuedEntries = 4096;
  static constexpr std::size_t kQueuedBytes = std::size_t{16} << 20;
  static constexpr std::size_t kEntryBytes = 256;
  static constexpr std::size_t kTurnsGiven = 4;

  // Runs `work` on the module thread, after the work `from` posted before it (work of the
  // other producer may come between). `bytes`: what `work` carries (texts, names). `work`
  // may use the host session directly (the scenario interpreter does); it must not block
  // for long. False when the work was refused and will never run: the session is stopping,
  // or the share of `from` is full.
  bool post(std::function<void(host_session&)> work, producer from = producer::service,
            std::size_t bytes = 0);
  // The same, then `published` on the module thread once the state after `work` is the
  // snapshot and listeners have been told. When the work is refused, `published` is called
  // at once on the caller's thread.
  bool post(std::function<void(host_session&)> work, const std::function<void()>& published,
            producer from = producer::service, std::size_t bytes = 0);

  // Actions (the operator's), each carried out on the module thread; the future is ready
  // once it has run, every revertive it caused has been delivered and its state is the
  // snapshot (listeners have been told). Refused actions change nothing. `check`, when
  // given, is asked on the module thread when the action's turn comes, with the snapshot
  // then current (ticks due before it included), and may still refuse it.
  //
  // A control event on any panel and control, with its message text (name.part=value).
  std::future<action_result> controlEvent(const std::string& panel, const std::string& control,
                                          const std::string& message);
  // The operator chooses entry `index` (-1: none) in list `control` of the shown panel: the
  // list's "select" becomes the index and the module gets the message "select=<index>".
  std::future<action_result> choose(const std::string& control, int index, action_check check = {});
  // The operator presses button `control` of the shown panel (message "press=1"); refused
  // when the button is disabled, as the real panel would ignore it.
  std::future<action_result> press(const std::string& control, action_check check = {});
  // Another panel of the system routes `source` to `destination` on `device`: the router
  // changes and reports a revertive to the module when it registered that destination.
  std::future<action_result> route(int device, int source, int destination,
                                   action_check check = {});
  // A host query (code 3), e.g. "return=all"; the answer is handed back as the host must.
  std::future<action_result> query(const std::string& text);
  // One tick of timer `id` now (code 4), whether or not the timer runs.
  std::future<action_result> tick(int id);
  // The module loaded anew from its file, as host_session::reload does it; not ok when it
  // did not load or start (the session then goes on without a panel). `reloaded`, when
  // given, is told on the module thread right after the attempt, before any other work, with
  // the state once the old module was gone and the state after the attempt.
  using reload_listener =
      std::function<void(const session_state& ended, const session_state& after)>;
  std::future<action_result> reload(reload_listener reloaded = {});

 private:
  struct impl;
  explicit live_session(std::unique_ptr<impl> state);
  std::unique_ptr<impl> impl_;
};

}  // namespace panelhost
