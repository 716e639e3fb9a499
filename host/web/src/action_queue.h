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

#include <nlohmann/json.hpp>

#include "panelhost/web_backend.h"

namespace panelhost::web {

// The answer to an action whose page had not heard the host for too long.
const nlohmann::json& tooLate();

// An action on its way to the panel, and where its answer goes.
struct action_job {
  std::function<std::future<action_result>()> start;
  std::chrono::steady_clock::time_point deadline;
  // When the beat the page last heard was sent; an action that reaches the panel more than
  // `beatAge` after it is refused (a client that names no beat is not held to it).
  std::optional<std::chrono::steady_clock::time_point> beatSent;
  std::chrono::milliseconds beatAge{0};
  std::function<void(int status, nlohmann::json reply)> answer;
};

// Calls the panel one action at a time, in the order they came, each within its deadline:
// an action that waited past it is answered 503 and never carried out.
class action_queue {
 public:
  explicit action_queue(std::size_t capacity);
  ~action_queue() { stop(); }

  bool push(action_job job);
  void stop();

 private:
  bool stopping();
  void run();

  const std::size_t capacity_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<action_job> jobs_;
  bool stopping_ = false;
};

}  // namespace panelhost::web
