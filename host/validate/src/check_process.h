// What keeps a check's child process, and everything it starts, within bounds: its limits,
// its end together with the check or with the validator, and the signals that end the
// validator meanwhile.
#pragma once

#include "isolation.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#endif

namespace panelhost {

#ifdef _WIN32

// A job with the check's limits that ends every process in it when its handle closes, this
// program's end included; null where the system refuses one.
HANDLE makeCheckJob(const child_limits& limits);

#else

// In the forked child, before exec (only calls that are safe after a fork): a process group
// of its own, death with `parent`, the channel at descriptor 3 and the token at 4, standard
// input from /dev/null and the limits; then `program`.
[[noreturn]] void becomeCheckChild(pid_t parent, int channelFd, int tokenFd,
                                   const child_limits& limits, const char* program,
                                   char* const* argv);

// Ends the check's child (reaped already or not) and everything it started: its process
// group, then whatever left the group (a session of its own, a double fork) and, orphaned,
// came to this process as its subreaper, until none is left; all of them are reaped.
void endProcessTree(pid_t pid, bool reaped, int* status);

// While one lives, SIGINT, SIGTERM and SIGHUP are noted rather than ending this program at
// once, so that the check's processes can be ended first; stop() then lets the signal end
// this program as it would have. A signal this program ignores stays ignored.
class stop_signals {
 public:
  stop_signals();
  ~stop_signals();
  stop_signals(const stop_signals&) = delete;
  stop_signals& operator=(const stop_signals&) = delete;

  bool stopping() const;
  [[noreturn]] void stop();

 private:
  void restore();

  static constexpr std::size_t kCount = 3;
  struct sigaction before_[kCount] {};
  bool installed_[kCount] = {};
};

// While one lives, processes the check leaves behind come to this one once their parent is
// gone, so that they can be ended.
class subreaper {
 public:
  subreaper();
  ~subreaper();
  subreaper(const subreaper&) = delete;
  subreaper& operator=(const subreaper&) = delete;

 private:
  int before_ = 0;
};

#endif

}  // namespace panelhost
