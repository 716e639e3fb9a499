#include "panelhost/scenario_runner.h"

#include <iomanip>

#include "panelhost/host_session.h"
#include "panelhost/screen.h"
#include "panelhost/text_rules.h"
#include "panelhost/transcript.h"

namespace panelhost {
namespace {

using detail::quote;

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

bool isAbsolute(const std::string& path) {
  return !path.empty() &&
         (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

// Calls `take` for each entry newer than `seen` (a sequence), oldest first, and moves `seen`
// on. Entries the host no longer keeps are passed over.
template <typename Entry, typename Take>
void takeNewer(const std::deque<Entry>& entries, std::uint64_t& seen, Take take) {
  if (entries.empty() || entries.back().sequence <= seen)
    return;
  const std::uint64_t first = entries.front().sequence;
  std::size_t i = seen + 1 > first ? static_cast<std::size_t>(seen + 1 - first) : 0;
  for (; i < entries.size(); ++i)
    take(entries[i]);
  seen = entries.back().sequence;
}

// A replay's transcript indents what came under the step that caused it.
constexpr const char* kIndent = "      ";

}  // namespace

scenario_runner::scenario_runner(std::string origin, std::string baseDir, std::ostream& out,
                                 bool interactive)
    : origin_(std::move(origin)),
      baseDir_(std::move(baseDir)),
      out_(out),
      interactive_(interactive) {}

std::string scenario_runner::where(const scenario_step& step) const {
  return origin_ + ":" + std::to_string(step.line) + ": ";
}

bool scenario_runner::applySetup(const scenario_step& step, router_config& config,
                                 std::string& failure) {
  std::string error;
  bool ok = true;
  switch (step.kind) {
    case step_kind::config: {
      const std::string path = isAbsolute(step.file) ? step.file : baseDir_ + "/" + step.file;
      router_config_result read = readRouterConfigFile(path);
      if (!read.ok) {
        failure = where(step) + read.error;
        return false;
      }
      config = read.config;
      return true;
    }
    case step_kind::no_routers:
      config.devices.clear();
      return true;
    case step_kind::router: {
      device_config d;
      d.device = step.device;
      d.name = step.name;
      d.sources = step.sources;
      d.destinations = step.destinations;
      completeDevice(d);
      ok = config.replace(std::move(d), error);
      break;
    }
    case step_kind::name:
      ok = config.rename(step.device, step.database, step.index, step.name, error);
      break;
    case step_kind::crosspoint:
      ok = config.setCrosspoint(step.device, step.destination, step.source, error);
      break;
    default:
      ok = false;
      error = "not a set-up step";
      break;
  }
  if (!ok)
    failure = where(step) + error;
  return ok;
}

void scenario_runner::collect(host_session& session) {
  takeNewer(session.host().commands(), commandsSeen_, [&](const command_record& c) {
    if (!interactive_)
      out_ << kIndent << transcriptLine(c) << "\n";
    unmatched_.push_back(c.text);
    if (interactive_ && unmatched_.size() > session_state::kCommandsKept)
      unmatched_.pop_front();
  });
  takeNewer(session.host().events(), eventsSeen_, [&](const host_event& e) {
    if (!interactive_)
      out_ << kIndent << transcriptLine(e) << "\n";
  });
  takeNewer(session.host().warnings(), warningsSeen_, [&](const host_warning& w) {
    if (!interactive_)
      out_ << kIndent << transcriptLine(w) << "\n";
    unexpectedWarnings_.push_back(w.source + ": " + w.text);
    if (interactive_ && unexpectedWarnings_.size() > session_state::kWarningsKept)
      unexpectedWarnings_.erase(unexpectedWarnings_.begin());
  });
}

bool scenario_runner::checkWarnings(host_session& session, std::string& failure) {
  collect(session);
  if (unexpectedWarnings_.empty())
    return true;
  failure = origin_ + ": a warning no step expected: " + unexpectedWarnings_.front();
  return false;
}

bool scenario_runner::run(const scenario_step& step, host_session& session, std::string& failure) {
  const bool expectation = step.kind >= step_kind::expect_command;
  if (!expectation) {
    collect(session);
    if (interactive_)
      unexpectedWarnings_.clear();
    if (!unexpectedWarnings_.empty()) {
      failure = where(step) +
                "before this step came a warning no step expected: " + unexpectedWarnings_.front();
      return false;
    }
  }
  if (!interactive_)
    out_ << std::setw(5) << step.line << " | " << step.written << "\n";
  std::string error;
  bool ok = true;
  switch (step.kind) {
    case step_kind::config:
    case step_kind::router:
    case step_kind::no_routers:
      failure = where(step) + "the router can only be set up before the panel starts";
      return false;
    case step_kind::name:
      ok = session.host().setName(step.device, step.database, step.index, step.name, error);
      break;
    case step_kind::crosspoint:
      ok = session.host().setCrosspoint(step.device, step.destination, step.source, error);
      break;
    case step_kind::start:
      ok = session.start(error);
      break;
    case step_kind::stop:
      if (!session.alive()) {
        ok = false;
        error = "the panel is not running";
      } else {
        session.stop();
      }
      break;
    case step_kind::choose:
      ok = session.choose(step.control, step.index, error);
      break;
    case step_kind::press:
      ok = session.press(step.control, error);
      break;
    case step_kind::event:
      ok = session.controlEvent(step.panel, step.control, step.message, "event " + step.control,
                                error);
      break;
    case step_kind::tick:
      ok = session.tick(step.timer, error);
      break;
    case step_kind::wait:
      session.advanceTo(session.now() + step.ms);
      break;
    case step_kind::revertive:
      ok = session.revertive(step.device, step.index, step.value, step.text, error);
      break;
    case step_kind::route:
      ok = session.route(step.device, step.source, step.destination, error);
      break;
    case step_kind::query:
      asked_ = true;
      ok = session.query(step.text, lastAnswer_, error);
      if (ok) {
        out_ << (interactive_ ? "= " : "      = ") << (lastAnswer_ ? quote(*lastAnswer_) : "null")
             << "\n";
      }
      break;
    case step_kind::raw:
      ok = session.raw(step.code, step.value, error);
      break;
    case step_kind::show:
      collect(session);
      printScreen(session, out_);
      break;
    case step_kind::skip:
      collect(session);
      unmatched_.clear();
      break;
    case step_kind::expect_command:
      return expectCommand(step, session, failure);
    case step_kind::expect_nothing:
      collect(session);
      if (!unmatched_.empty()) {
        failure = where(step) + "expected no further command\n  but came " + unmatched_.front();
        if (unmatched_.size() > 1) {
          failure += " (and " + std::to_string(unmatched_.size() - 1) + " more)";
        }
        return false;
      }
      break;
    case step_kind::expect_control:
      if (!expectControl(step, session, failure))
        return false;
      break;
    case step_kind::expect_answer:
      if (!expectAnswer(step, failure))
        return false;
      break;
    case step_kind::expect_crosspoint:
      if (!expectCrosspoint(step, session, failure))
        return false;
      break;
    case step_kind::expect_timer:
      if (!expectTimer(step, session, failure))
        return false;
      break;
    case step_kind::expect_warning:
      return expectWarning(step, session, failure);
  }
  if (!ok) {
    failure = where(step) + "refused: " + error;
    return false;
  }
  collect(session);
  return true;
}

bool scenario_runner::expectCommand(const scenario_step& step, host_session& session,
                                    std::string& failure) {
  collect(session);
  const std::string expected = replaceAll(step.text, "${base}", session.basePath());
  if (unmatched_.empty()) {
    failure = where(step) + "expected " + expected + "\n  but the panel sent nothing more";
    return false;
  }
  if (unmatched_.front() != expected) {
    failure = where(step) + "expected " + expected + "\n  but came  " + unmatched_.front();
    return false;
  }
  unmatched_.pop_front();
  collect(session);
  return true;
}

bool scenario_runner::expectControl(const scenario_step& step, host_session& session,
                                    std::string& failure) {
  const control_state* c = session.host().control(step.control);
  if (c == nullptr) {
    failure = where(step) + "the panel shows no control " + quote(step.control);
    return false;
  }
  std::string actual;
  bool set = true;
  if (step.property == "enabled") {
    actual = c->enabled ? "true" : "false";
  } else {
    const auto found = c->properties.find(step.property);
    set = found != c->properties.end();
    if (set)
      actual = found->second;
  }
  if (!set || actual != step.text) {
    failure = where(step) + "expected " + step.control + " " + step.property + " " +
              quote(step.text) + "\n  but it is " + (set ? quote(actual) : "not set");
    return false;
  }
  return true;
}

bool scenario_runner::expectAnswer(const scenario_step& step, std::string& failure) const {
  if (!asked_) {
    failure = where(step) + "no query was sent before this expectation";
    return false;
  }
  const std::string got = lastAnswer_ ? quote(*lastAnswer_) : "null";
  const std::string want = step.answerNull ? "null" : quote(step.text);
  if (got != want || (step.answerNull != !lastAnswer_)) {
    failure = where(step) + "expected the answer " + want + "\n  but it was " + got;
    return false;
  }
  return true;
}

bool scenario_runner::expectCrosspoint(const scenario_step& step, host_session& session,
                                       std::string& failure) const {
  const device_config* d = session.host().routers().byNumber(step.device);
  if (d == nullptr || step.destination < 1 || step.destination > d->destinations) {
    failure = where(step) + "no destination " + std::to_string(step.destination) + " on device " +
              std::to_string(step.device);
    return false;
  }
  const int actual = d->crosspoints[static_cast<std::size_t>(step.destination - 1)];
  if (actual != step.source) {
    failure = where(step) + "expected source " + std::to_string(step.source) + " on destination " +
              std::to_string(step.destination) + "\n  but it carries " + std::to_string(actual);
    return false;
  }
  return true;
}

bool scenario_runner::expectTimer(const scenario_step& step, host_session& session,
                                  std::string& failure) const {
  const int interval = session.host().timerInterval(step.timer);
  if (interval == step.ms)
    return true;
  auto say = [](int v) {
    return v < 0 ? std::string("stopped") : "every " + std::to_string(v) + " ms";
  };
  failure = where(step) + "expected timer " + std::to_string(step.timer) + " " + say(step.ms) +
            "\n  but it is " + say(interval);
  return false;
}

bool scenario_runner::expectWarning(const scenario_step& step, host_session& session,
                                    std::string& failure) {
  collect(session);
  for (auto it = unexpectedWarnings_.begin(); it != unexpectedWarnings_.end(); ++it) {
    if (it->find(step.text) != std::string::npos) {
      unexpectedWarnings_.erase(it);
      return true;
    }
  }
  failure = where(step) + "expected a warning holding " + quote(step.text) +
            (unexpectedWarnings_.empty() ? "\n  but none came"
                                         : "\n  but came " + unexpectedWarnings_.front());
  return false;
}

}  // namespace panelhost
