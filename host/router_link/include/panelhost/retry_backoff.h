// The waits between a link's attempts to connect to its router.
#pragma once

#include <algorithm>
#include <chrono>

namespace panelhost {

// `first`, then each twice the one before, at most `longest`; reset() starts again from
// `first` (once a link went live).
class retry_backoff {
 public:
  retry_backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
      : first_(first), longest_(longest), next_(first) {}
  // The wait before this attempt; the next one is longer.
  std::chrono::milliseconds next() {
    const std::chrono::milliseconds now = next_;
    next_ = std::min(next_ * 2, longest_);
    return now;
  }
  void reset() { next_ = first_; }

 private:
  std::chrono::milliseconds first_, longest_, next_;
};

}  // namespace panelhost
