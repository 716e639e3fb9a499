// `panelhost run --watch`: tells when the module's file has been rebuilt, once the build has
// finished writing it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace panelhost {

class module_watch {
 public:
  // How often the file is looked at, and how long its size and modification time must stay
  // the same after a change before it counts as written.
  static constexpr std::chrono::milliseconds kPoll{100};
  static constexpr std::chrono::milliseconds kSettle{500};

  // Takes the file as it is now as the one loaded; nothing is watched before start().
  explicit module_watch(std::string path);
  ~module_watch();  // stops
  module_watch(const module_watch&) = delete;
  module_watch& operator=(const module_watch&) = delete;

  // Calls `changed`, on a thread of the watch's own, each time the file differs from the
  // one last taken and has settled; a missing file (a build relinking it) is waited for.
  // `changed` must not wait for the module thread: a stop joins this thread.
  void start(std::function<void()> changed);
  void stop();

 private:
  struct signature {
    bool present = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    bool operator==(const signature& o) const {
      return present == o.present && size == o.size && modified == o.modified;
    }
    bool operator!=(const signature& o) const { return !(*this == o); }
  };
  signature look() const;
  void loop(const std::function<void()>& changed);

  std::string path_;
  signature loaded_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace panelhost
