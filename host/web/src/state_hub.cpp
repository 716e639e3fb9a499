/*
 * Carries panel changes to a publisher through one pump thread. The change callback only marks a
 * shared signal dirty; the pump clears the mark, takes a snapshot and publishes it if its version
 * differs from the last. `close` ends the pump before it releases callers still waiting in
 * `first`.
 */
#include "state_hub.h"

#include <utility>

namespace panelhost::web {

state_hub::state_hub(web_backend& backend, publisher publish)
    : backend_(backend), publish_(std::move(publish)), signal_(std::make_shared<change_signal>()) {
  // The callback holds neither the hub nor a strong reference to the signal, so a late call finds
  // nothing and returns.
  std::weak_ptr<change_signal> weak = signal_;
  backend_.onChange([weak] {
    if (auto signal = weak.lock()) {
      std::lock_guard<std::mutex> lock(signal->mutex);
      signal->dirty = true;
      signal->wake.notify_one();
    }
  });
  pump_ = std::thread([this] { pumpLoop(); });
}

void state_hub::close() {
  {
    std::lock_guard<std::mutex> lock(signal_->mutex);
    if (signal_->closed) {
      return;
    }
    signal_->closed = true;
    signal_->wake.notify_all();
  }
  backend_.forget();
  if (pump_.joinable()) {
    pump_.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  first_.notify_all();
}

std::shared_ptr<const session_state> state_hub::first() {
  std::unique_lock<std::mutex> lock(mutex_);
  first_.wait(lock, [&] { return latest_ || closed_; });
  return latest_;
}

void state_hub::pumpLoop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(signal_->mutex);
      signal_->wake.wait(lock, [&] { return signal_->dirty || signal_->closed; });
      if (signal_->closed) {
        return;
      }
      // Cleared before the snapshot, so a change that arrives while it is taken causes another
      // round.
      signal_->dirty = false;
    }
    std::shared_ptr<const session_state> state = backend_.snapshot();
    if (!state) {
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (latest_ && state->version == latest_->version) {
        continue;
      }
      latest_ = state;
      first_.notify_all();
    }
    publish_(std::move(state));
  }
}

}  // namespace panelhost::web
