#include "action_queue.h"

#include <exception>
#include <utility>

#include "panelhost/http_request.h"
#include "panelhost/text_rules.h"

namespace panelhost::web {

using json = nlohmann::json;
using steady = std::chrono::steady_clock;

const json& tooLate() {
  static const json reply = {{"error", "too late: nothing was done"}};
  return reply;
}

action_queue::action_queue(std::size_t capacity) : capacity_(capacity) {
  worker_ = std::thread([this] { run(); });
}

bool action_queue::push(action_job job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || jobs_.size() >= capacity_) {
    return false;
  }
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

void action_queue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    wake_.notify_all();
  }
  if (worker_.joinable()) {
    worker_.join();
  }
}

bool action_queue::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void action_queue::run() {
  const json late = {{"error", "the panel did not answer in time"}};
  for (;;) {
    action_job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (steady::now() >= job.deadline) {
      job.answer(503, late);
      continue;
    }
    if (job.beatSent && steady::now() - *job.beatSent > job.beatAge) {
      // The page may have been looking at a host that had stopped: what it meant is stale.
      job.answer(409, tooLate());
      continue;
    }
    try {
      std::future<action_result> done = job.start();
      // In slices, so that stopping the server does not wait for a panel that hangs.
      while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stopping()) {
          return;
        }
        if (steady::now() >= job.deadline) {
          break;
        }
      }
      if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        job.answer(503, late);
        continue;
      }
      action_result result = done.get();
      if (!result.taken) {
        // Nothing was carried out: the client may try again.
        job.answer(503, {{"error", detail::clipped(result.error, 200)}});
      } else if (result.ok) {
        job.answer(200, {{"ok", true}});
      } else {
        // Well formed, but the panel will not do it now (e.g. a disabled button).
        job.answer(409, {{"error", result.error}});
      }
    } catch (const std::exception& e) {
      job.answer(500, {{"error", detail::clipped(e.what(), 200)}});
    }
  }
}

}  // namespace panelhost::web
