/*
 * Decides whether a page's action may still run, answering with an empty string for yes or a short
 * reason for no. Lateness weighs time alone, while a press is judged by comparing the choices its
 * page showed with those in the state. The book holds the last choosing page and its choices under
 * a mutex, which spares that page the reaction time.
 */
#include "action_gate.h"

#include <utility>

namespace panelhost::web {

chosen_entries chosenEntries(const session_state& state) {
  chosen_entries out;
  for (const control_state& control : state.controls) {
    if (control.kind != "list") {
      continue;
    }
    auto select = control.properties.find("select");
    int index = -1;
    if (select != control.properties.end()) {
      try {
        index = std::stoi(select->second);
      } catch (const std::exception&) {
        index = -1;
      }
    }
    // Missing, unreadable, zero and negative values all become -1, so unchosen lists compare
    // equal.
    out[control.name] = index < 1 ? -1 : index;
  }
  return out;
}

std::string lateness(const action_bounds& bounds, steady::time_point now) {
  if (now > bounds.runBy) {
    return "too late: the panel was busy for too long: nothing was done";
  }
  // With a beatAge of 1600 ms, an answer 1600 ms old passes and one of 1601 ms is refused.
  if (bounds.beatAnswered && now - *bounds.beatAnswered > bounds.beatAge) {
    // The page may have been looking at a host that had stopped: what it meant is stale.
    return "too late: nothing was done";
  }
  return {};
}

void choice_book::chosen(const std::string& page, chosen_entries chosen) {
  std::lock_guard<std::mutex> lock(mutex_);
  page_ = page;
  chosen_ = std::move(chosen);
}

std::string choice_book::pressRefusal(const std::string& page, const shown_choice& shown,
                                      const session_state& now,
                                      std::chrono::milliseconds reaction) const {
  const chosen_entries current = chosenEntries(now);
  if (current != shown.chosen) {
    return "the choice changed on another page: nothing was done";
  }
  if (current.empty()) {
    return {};
  }
  bool own = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty page would otherwise match the book's initial empty page_.
    own = !page.empty() && page == page_ && chosen_ == current;
  }
  if (!own && shown.shownMs < reaction.count()) {
    return "the choice changed on another page a moment ago: nothing was done";
  }
  return {};
}

}  // namespace panelhost::web
