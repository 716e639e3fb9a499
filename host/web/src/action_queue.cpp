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
  watcher_ = std::thread([this] { watch(); });
}

bool action_queue::push(action_job job) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Those that run and have not come back count too.
  if (stopping_ || jobs_.size() + running_.size() >= capacity_) {
    return false;
  }
  jobs_.push_back(std::move(job));
  wake_.notify_all();  // the worker, which shares the signal with the watcher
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
  if (watcher_.joinable()) {
    watcher_.join();
  }
  running_.clear();
}

bool action_queue::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void action_queue::run() {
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
    std::string late = lateness(job.bounds, steady::now());
    if (!late.empty()) {
      job.answer(409, {{"error", late}});
      continue;
    }
    auto gate = std::make_shared<action_gate>();
    // Where it runs: the bounds again, then the state, then the gate, which the worker may
    // have closed meanwhile.
    action_check check = [gate, bounds = job.bounds,
                          fresh = job.fresh](const session_state& now) -> std::string {
      std::string why = lateness(bounds, steady::now());
      if (why.empty() && fresh) {
        why = fresh(now);
      }
      if (!why.empty()) {
        gate->withdraw();
        return why;
      }
      return gate->claim() ? std::string() : std::string("withdrawn: nothing was done");
    };
    try {
      std::future<action_result> done = job.start(std::move(check));
      bool withdrawn = false;
      // Until the module thread has taken it, in slices, so that stopping the server does
      // not wait for a panel that hangs.
      while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
             !gate->runs()) {
        if (stopping()) {
          return;
        }
        if (steady::now() > job.bounds.runBy && gate->withdraw()) {
          withdrawn = true;
          break;
        }
      }
      if (withdrawn) {
        job.answer(409, {{"error", lateness(job.bounds, steady::now())}});
      } else if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        finish(job, done);
      } else {
        std::lock_guard<std::mutex> lock(mutex_);
        running_.push_back({std::move(job), std::move(done)});
      }
    } catch (const std::exception& e) {
      job.answer(500, {{"error", detail::clipped(e.what(), 200)}});
    }
  }
}

void action_queue::watch() {
  for (;;) {
    std::vector<running_job> ended;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(20));
      if (stopping_) {
        return;
      }
      const steady::time_point now = steady::now();
      for (auto it = running_.begin(); it != running_.end();) {
        if (it->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
            now >= it->job.deadline) {
          ended.push_back(std::move(*it));
          it = running_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (running_job& r : ended) {
      if (r.done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // It runs, and has not come back: what it did is not known.
        r.job.answer(504, {{"error", "no answer from the panel: check the router view"}});
      } else {
        try {
          finish(r.job, r.done);
        } catch (const std::exception& e) {
          r.job.answer(500, {{"error", detail::clipped(e.what(), 200)}});
        }
      }
    }
  }
}

void action_queue::finish(action_job& job, std::future<action_result>& done) {
  action_result result = done.get();
  if (!result.taken) {
    // Nothing was carried out: the client may try again.
    job.answer(503, {{"error", detail::clipped(result.error, 200)}});
  } else if (result.ok && !result.withheld) {
    if (job.done) {
      job.done();
    }
    job.answer(200, {{"ok", true}});
  } else {
    // Refused where it runs (too late, the choice changed), or well formed but not for
    // the panel now (e.g. a disabled button): nothing was done.
    job.answer(409, {{"error", result.error}});
  }
}

}  // namespace panelhost::web
