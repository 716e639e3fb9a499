// When an action of the page may still run: checked on the module thread as its turn comes,
// and withdrawn for good once its page has been answered without it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "panelhost/session_state.h"

namespace panelhost::web {

using steady = std::chrono::steady_clock;

// Every list's chosen entry (-1: none), by the list's name.
using chosen_entries = std::map<std::string, int>;
chosen_entries chosenEntries(const session_state& state);

// One action's fate: the module thread runs it, or the server withdraws it; never both.
class action_gate {
 public:
  // On the module thread, as the action's turn comes: false when it was withdrawn.
  bool claim() { return settle(running); }
  // By whoever answers the page without the action: false when it runs already.
  bool withdraw() { return settle(withdrawn); }
  bool runs() const { return state_.load() == running; }

 private:
  enum : int { waiting, running, withdrawn };
  bool settle(int to) {
    int expected = waiting;
    return state_.compare_exchange_strong(expected, to) || expected == to;
  }
  std::atomic<int> state_{waiting};
};

// What a page showed when it pressed a button: the choice it drew, and for how long.
struct shown_choice {
  chosen_entries chosen;
  std::int64_t shownMs = 0;
};

// The bounds an action is held to where it runs.
struct action_bounds {
  steady::time_point runBy;                        // it reached the host, plus runWithin
  std::optional<steady::time_point> beatAnswered;  // the page's beat (none: not held to one)
  std::chrono::milliseconds beatAge{0};
};

// Why an action may no longer run on `now` ("" when it may), by its bounds alone.
std::string lateness(const action_bounds& bounds, steady::time_point now);

// Which page made the panel's current choice, so that a page's own choice is taken at once
// and one made elsewhere only once the page has shown it for an operator's reaction time.
class choice_book {
 public:
  // `page` chose, and the panel's choice is `chosen` after it.
  void chosen(const std::string& page, chosen_entries chosen);
  // "" when a press from `page`, which showed `shown`, may run on the panel's state `now`;
  // otherwise the reason it may not.
  std::string pressRefusal(const std::string& page, const shown_choice& shown,
                           const session_state& now, std::chrono::milliseconds reaction) const;

 private:
  mutable std::mutex mutex_;
  std::string page_;
  chosen_entries chosen_;
};

}  // namespace panelhost::web
