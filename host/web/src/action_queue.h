// The action queue of the web server: the one thread that calls the panel for the page's
// actions, so that the loop never waits on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "action_gate.h"
#include "panelhost/web_backend.h"

namespace panelhost::web {

// The answer to an action whose page had not heard the host for too long.
const nlohmann::json& tooLate();

// An action on its way to the panel, and where its answer goes.
struct action_job {
  // Queues the action on the module thread with the check it must pass there.
  std::function<std::future<action_result>(action_check)> start;
  // Asked on the module thread after the bounds: "" or why the panel's state no longer
  // allows the action (another page changed the choice, ...).
  std::function<std::string(const session_state& now)> fresh;
  action_bounds bounds;
  // How long its page waits for the outcome of an action that runs.
  steady::time_point deadline;
  std::function<void(int status, nlohmann::json reply)> answer;
  // After the action ran and the panel took it, on the queue's thread.
  std::function<void()> done;
};

// Hands the panel one action at a time, in the order they came. An action runs only when
// the module thread takes it by `bounds.runBy`, and its checks pass there; otherwise it is
// answered 409 and withdrawn, so that it can never run once its page has been told no. One
// that runs is watched on a thread of its own, so that the next are still handed on and
// withdrawn in time while it hangs; one that does not finish by its deadline is answered
// 504: its outcome is not known.
class action_queue {
 public:
  explicit action_queue(std::size_t capacity);
  ~action_queue() { stop(); }

  bool push(action_job job);
  void stop();

 private:
  bool stopping();
  void run();
  void watch();
  // One that ran (or was refused where it runs): its answer.
  static void finish(action_job& job, std::future<action_result>& done);

  struct running_job {
    action_job job;
    std::future<action_result> done;
  };

  const std::size_t capacity_;
  std::thread worker_;
  std::thread watcher_;
  std::vector<running_job> running_;  // under mutex_; bounded by the queue's capacity
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<action_job> jobs_;
  bool stopping_ = false;
};

}  // namespace panelhost::web
