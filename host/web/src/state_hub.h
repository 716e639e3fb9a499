// The state pump of the web server: takes the panel's state after each change, off the
// module's thread, and hands it to the loop.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "panelhost/web_backend.h"

namespace panelhost::web {

// Told of every change on the module's thread; wakes the hub and never blocks for long.
struct change_signal {
  std::mutex mutex;
  std::condition_variable wake;
  bool dirty = true;
  bool closed = false;
};

// Takes the new state after each change, off the module's thread, and hands it on. Changes
// that come faster than that fold into one.
class state_hub {
 public:
  using publisher = std::function<void(std::shared_ptr<const session_state>)>;

  state_hub(web_backend& backend, publisher publish);
  ~state_hub() { close(); }

  void close();

  // The first state (null when the hub closed before it came).
  std::shared_ptr<const session_state> first();

 private:
  void pumpLoop();

  web_backend& backend_;
  publisher publish_;
  std::shared_ptr<change_signal> signal_;
  std::thread pump_;

  std::mutex mutex_;
  std::condition_variable first_;
  bool closed_ = false;
  std::shared_ptr<const session_state> latest_;
};

}  // namespace panelhost::web
