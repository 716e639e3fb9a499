#include "module_watch.h"
#include "panelhost/path_text.h"

#include <system_error>

namespace panelhost {

module_watch::module_watch(std::string path) : path_(std::move(path)), loaded_(look()) {}

module_watch::~module_watch() {
  stop();
}

module_watch::signature module_watch::look() const {
  signature s;
  std::error_code ec;
  s.size = std::filesystem::file_size(pathOfText(path_), ec);
  if (ec) {
    return signature{};
  }
  s.modified = std::filesystem::last_write_time(pathOfText(path_), ec);
  s.present = !ec;
  return s.present ? s : signature{};
}

void module_watch::start(std::function<void()> changed) {
  thread_ = std::thread([this, changed = std::move(changed)]() { loop(changed); });
}

void module_watch::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void module_watch::loop(const std::function<void()>& changed) {
  using clock = std::chrono::steady_clock;
  signature seen = loaded_;
  clock::time_point since = clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kPoll, [this] { return stopping_; })) {
    const signature now = look();
    if (now != seen) {
      seen = now;
      since = clock::now();
      continue;
    }
    if (seen.present && seen != loaded_ && clock::now() - since >= kSettle) {
      loaded_ = seen;
      // Unlocked, so that stop() can set the flag while the callback runs.
      lock.unlock();
      changed();
      lock.lock();
    }
  }
}

}  // namespace panelhost
