// Services that `panelhost run` starts beside its prompt: the web page and the router links.
// A service declares its options as data; the program's `run` command (host/app) turns them
// into command-line options and hands the values given to `start`. A service is started once
// the panel is up and stopped before the panel is destroyed; services start in the order the
// program gives them and stop in the reverse order.
//
// `run` itself owns --module, --base, --config, --record, --watch, --no-prompt (no prompt:
// serve until SIGINT or SIGTERM, reading nothing from standard input) and --bind, the one
// address every service that listens binds (loopback unless told otherwise).
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace panelhost {

class live_session;

// One option a service adds to `run`.
struct run_option {
  enum class kind {
    text,    // any text
    number,  // a whole number within [low, high]
  };
  std::string name;  // with its dashes: "--serve-swp08"
  std::string help;
  kind what = kind::text;
  int low = 0, high = 0;  // of a number
  // How many values one use takes: 1, or e.g. 2 for --router-emberplus ADDRESS MATRIX.
  int values = 1;
  // May be given more than once; every value is kept, in order.
  bool repeatable = false;
  // Shown in the help as the default ("" shows none); the service applies its own default
  // when the option is not given.
  std::string defaultText;
};

// The values `run` was given, read at start.
class run_values {
 public:
  // The address every listening service binds (`run --bind`, default 127.0.0.1).
  std::string bind = "127.0.0.1";

  // Records the values of option `name` (as `run` does once parsed, and tests).
  void set(const std::string& name, std::vector<std::string> values) {
    given_[name] = std::move(values);
  }
  bool given(const std::string& name) const { return given_.count(name) != 0; }
  // Every value of `name` in the order given; empty when it was not given.
  std::vector<std::string> all(const std::string& name) const {
    const auto found = given_.find(name);
    return found != given_.end() ? found->second : std::vector<std::string>{};
  }
  // The first value of `name`, or `fallback` when it was not given.
  std::string text(const std::string& name, const std::string& fallback = std::string()) const {
    const auto found = given_.find(name);
    return found != given_.end() && !found->second.empty() ? found->second.front() : fallback;
  }
  // The first value of a number option (checked against its range by `run`), or `fallback`.
  int number(const std::string& name, int fallback) const {
    const auto found = given_.find(name);
    if (found == given_.end() || found->second.empty()) {
      return fallback;
    }
    try {
      return std::stoi(found->second.front());
    } catch (...) {
      return fallback;
    }
  }

 private:
  std::map<std::string, std::vector<std::string>> given_;
};

struct run_service {
  std::string name;  // for messages, e.g. "web"
  std::vector<run_option> options;
  // Starts the service on `session`; prints how to reach it (e.g. its address) to `out`.
  // Returns false with `error` set when it cannot start; `run` then exits non-zero. A start
  // that waits for the module thread asks `stopRequested` now and then and gives up once it
  // says true (the module may hang in a call: `run` names it).
  std::function<bool(live_session& session, const run_values& values, std::ostream& out,
                     std::string& error, const std::function<bool()>& stopRequested)>
      start;
  // Stops the service; called before the session ends, also when `start` failed.
  std::function<void()> stop;
};

}  // namespace panelhost
