// What the web page needs of a running panel: its state, the operator's actions, and word
// of every change. web_run.h adapts panelhost's live session to it; the HTTP layer's tests
// use a fake.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "panelhost/live_session.h"
#include "panelhost/session_state.h"

namespace panelhost {

class web_backend {
 public:
  virtual ~web_backend() = default;
  // The state after the latest change.
  virtual std::shared_ptr<const session_state> snapshot() = 0;
  // The operator's actions, carried out on the module's thread; the future is ready once
  // they have run, or say that the session never took the work (`taken`). `check` is asked
  // on the module's thread when the action's turn comes; when it gives a reason, the action
  // does not run (`withheld`).
  virtual std::future<action_result> choose(const std::string& control, int index,
                                            action_check check) = 0;
  virtual std::future<action_result> press(const std::string& control, action_check check) = 0;
  // A route made on the router by some other panel; the module hears of it as a revertive.
  virtual std::future<action_result> route(int device, int source, int destination,
                                           action_check check) = 0;
  // `answered` runs on the module's thread once the work queued before this has run: the
  // server's heartbeat, so that a module thread that is stuck stops the beats. Called at
  // once, on the caller's thread, when the session takes no work (it is busy or stopping).
  virtual void ping(std::function<void()> answered) = 0;
  // `changed` runs after every change, on the module's thread; it must not block. Called
  // once, before any change the web page is to hear of; not called after `forget()`.
  virtual void onChange(std::function<void()> changed) = 0;
  virtual void forget() = 0;
};

}  // namespace panelhost
