/*
 * Carries out scenario steps by looking up each kind's definition and calling the member function
 * it names: one set of actions edits a router_config before the session exists, the other acts on
 * the live session. After an action, collect() moves what the host recorded into two queues,
 * unmatched commands and unexpected warnings, and the expectations take entries out of them.
 * Commands must be matched in the order sent, while a warning may be taken in any order, but
 * before the next step that is not an expectation. Failures come back as text with the origin and
 * line in front.
 */
#include "panelhost/scenario_runner.h"

#include <iomanip>

#include "panelhost/host_session.h"
#include "panelhost/path_text.h"
#include "panelhost/screen.h"
#include "panelhost/text_rules.h"
#include "panelhost/transcript.h"
#include "steps.h"

namespace panelhost {
namespace {

using detail::quote;

// Accepts the forms of both path styles on every system: "/r.cfg", "\r.cfg" and "C:\r.cfg" are all
// absolute, so a scenario's file name is judged the same wherever it is replayed.
bool isAbsolute(const std::string& path) {
  return !path.empty() &&
         (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
}

// Calls `take` for each entry newer than `seen` (a sequence), oldest first, and moves `seen`
// on. Entries the host no longer keeps are passed over.
template <typename Entry, typename Take>
void takeNewer(const std::deque<Entry>& entries, std::uint64_t& seen, Take take) {
  if (entries.empty() || entries.back().sequence <= seen) {
    return;
  }
  const std::uint64_t first = entries.front().sequence;
  // Relies on sequences that rise by one. With `seen` 5 and entries 4 to 8, the index is 5 + 1 - 4
  // = 2, which is entry 6. With `seen` 2 and entries starting at 7, the comparison avoids an
  // unsigned subtraction below zero and starts at index 0.
  std::size_t i = seen + 1 > first ? static_cast<std::size_t>(seen + 1 - first) : 0;
  for (; i < entries.size(); ++i) {
    take(entries[i]);
  }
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

std::string scenario_runner::where(int line) const {
  return origin_ + ":" + std::to_string(line) + ": ";
}

bool scenario_runner::applySetup(const scenario_step& step, router_config& config,
                                 std::string& failure) {
  line_ = step.line;
  const step_definition& d = definitionOf(step.kind);
  std::string error = "not a set-up step";
  // A kind without a set-up action leaves `error` at its default text, so the failure below covers
  // both that case and an action that refused.
  if (d.setUp != nullptr && (this->*d.setUp)(step, config, error)) {
    return true;
  }
  failure = where(step.line) + error;
  return false;
}

bool scenario_runner::setUpConfig(const scenario_step& step, router_config& config,
                                  std::string& error) {
  const std::string path = isAbsolute(step.file) ? step.file : joinPathText(baseDir_, step.file);
  router_config_result read = readRouterConfigFile(path);
  if (!read.ok) {
    error = read.error;
    return false;
  }
  // Replaces the whole router, so the effect of any router, name or crosspoint step above this one
  // is gone. A file that cannot be read leaves `config` as it was.
  config = read.config;
  return true;
}

bool scenario_runner::setUpRouter(const scenario_step& step, router_config& config,
                                  std::string& error) {
  device_config d;
  d.device = step.device;
  d.name = step.name;
  d.sources = step.sources;
  d.destinations = step.destinations;
  completeDevice(d);
  return config.replace(std::move(d), error);
}

// Drops every device, including those of the configuration the replay began with, so that router
// steps after it build a router from nothing.
bool scenario_runner::setUpNoRouters(const scenario_step&, router_config& config, std::string&) {
  config.devices.clear();
  return true;
}

bool scenario_runner::setUpName(const scenario_step& step, router_config& config,
                                std::string& error) {
  return config.rename(step.device, step.database, step.index, step.name, error);
}

bool scenario_runner::setUpCrosspoint(const scenario_step& step, router_config& config,
                                      std::string& error) {
  return config.setCrosspoint(step.device, step.destination, step.source, error);
}

// Safe to call repeatedly: the three sequence counters let each entry through once, so run() and
// the expectations both call it without doubling anything. Within one call commands are printed
// first, then events, then warnings, so the transcript groups a step's output by kind and not by
// time.
void scenario_runner::collect(host_session& session) {
  takeNewer(session.host().commands(), commandsSeen_, [&](const command_record& c) {
    if (!interactive_) {
      out_ << kIndent << transcriptLine(c) << "\n";
    }
    unmatched_.push_back({c.text, c.replied, c.reply});
    // At the prompt nothing may ever take these commands, so the oldest go. A replay keeps them
    // all, since dropping one would shift what the next expectation is compared with.
    if (interactive_ && unmatched_.size() > session_state::kCommandsKept) {
      unmatched_.pop_front();
    }
  });
  takeNewer(session.host().events(), eventsSeen_, [&](const host_event& e) {
    if (!interactive_) {
      out_ << kIndent << transcriptLine(e) << "\n";
    }
  });
  takeNewer(session.host().warnings(), warningsSeen_, [&](const host_warning& w) {
    if (!interactive_) {
      out_ << kIndent << transcriptLine(w) << "\n";
    }
    // The warning is charged to whatever step line_ names at this moment, which is why run() sets
    // line_ before it collects. The source is put in front of the text, so `expect warning` can
    // match on it too.
    unexpectedWarnings_.push_back({line_, w.source + ": " + w.text});
    if (interactive_ && unexpectedWarnings_.size() > session_state::kWarningsKept) {
      unexpectedWarnings_.erase(unexpectedWarnings_.begin());
    }
  });
}

// Reports the oldest warning and leaves it in the list, so asking again fails again until an
// expectation takes it or the prompt clears it.
bool scenario_runner::failOnUnexpectedWarning(std::string& failure) const {
  if (unexpectedWarnings_.empty()) {
    return true;
  }
  const warning_seen& w = unexpectedWarnings_.front();
  failure = where(w.line) + "a warning no step expected: " + w.text;
  return false;
}

bool scenario_runner::checkWarnings(host_session& session, std::string& failure) {
  collect(session);
  return failOnUnexpectedWarning(failure);
}

bool scenario_runner::run(const scenario_step& step, host_session& session, std::string& failure) {
  const step_definition& d = definitionOf(step.kind);
  // What came since the last step came of this one (starting the panel for it).
  line_ = step.line;
  if (!d.expectation) {
    // The expectations after the step that caused a warning had their chance to take it.
    collect(session);
    if (interactive_) {
      unexpectedWarnings_.clear();
    }
    if (!failOnUnexpectedWarning(failure)) {
      return false;
    }
  }
  // Echoed after the warning check, so a step that was held back does not appear in the transcript
  // as if it had run.
  if (!interactive_) {
    out_ << std::setw(5) << step.line << " | " << step.written << "\n";
  }
  // Reached when a set-up-only step comes after the session was opened.
  if (d.run == nullptr) {
    failure = where(step.line) + "the router can only be set up before the panel starts";
    return false;
  }
  std::string error;
  if (!(this->*d.run)(step, session, error)) {
    // An expectation's error already reads "expected ...", so only actions get the word "refused".
    // This return skips the collect below: whatever the failed step caused is picked up by the
    // next call.
    failure = where(step.line) + (d.expectation ? "" : "refused: ") + error;
    return false;
  }
  // Collected while line_ still names this step, so its commands and warnings are printed under it
  // and charged to it.
  collect(session);
  return true;
}

// Changes the name in the running host, where setUpName changes the configuration a session is
// later opened with. The same step kind takes either path, depending on whether the session exists
// yet.
bool scenario_runner::runName(const scenario_step& step, host_session& session,
                              std::string& error) {
  return session.host().setName(step.device, step.database, step.index, step.name, error);
}

bool scenario_runner::runCrosspoint(const scenario_step& step, host_session& session,
                                    std::string& error) {
  return session.host().setCrosspoint(step.device, step.destination, step.source, error);
}

bool scenario_runner::runStart(const scenario_step&, host_session& session, std::string& error) {
  return session.start(error);
}

// A second stop is refused, so a scenario that stops a panel which has already ended fails at that
// line.
bool scenario_runner::runStop(const scenario_step&, host_session& session, std::string& error) {
  if (!session.alive()) {
    error = "the panel is not running";
    return false;
  }
  session.stop();
  return true;
}

bool scenario_runner::runChoose(const scenario_step& step, host_session& session,
                                std::string& error) {
  return session.choose(step.control, step.index, error);
}

bool scenario_runner::runPress(const scenario_step& step, host_session& session,
                               std::string& error) {
  return session.press(step.control, error);
}

bool scenario_runner::runEvent(const scenario_step& step, host_session& session,
                               std::string& error) {
  return session.controlEvent(step.panel, step.control, step.message, "event " + step.control,
                              error);
}

bool scenario_runner::runTick(const scenario_step& step, host_session& session,
                              std::string& error) {
  return session.tick(step.timer, error);
}

bool scenario_runner::runWait(const scenario_step& step, host_session& session, std::string&) {
  // Relative to the current virtual time, so waits add up: at 200 ms, a wait of 300 goes to 500.
  session.advanceTo(session.now() + step.ms);
  return true;
}

bool scenario_runner::runRevertive(const scenario_step& step, host_session& session,
                                   std::string& error) {
  return session.revertive(step.device, step.index, step.value, step.text, error);
}

bool scenario_runner::runRoute(const scenario_step& step, host_session& session,
                               std::string& error) {
  // Source comes before destination here, the reverse of setCrosspoint. All three are plain ints,
  // so swapped arguments would still compile.
  return session.route(step.device, step.source, step.destination, error);
}

bool scenario_runner::runQuery(const scenario_step& step, host_session& session,
                               std::string& error) {
  // lastAnswer_ is empty both before any query and after a null answer; this flag is what lets
  // expectAnswer tell the two apart.
  asked_ = true;
  if (!session.query(step.text, lastAnswer_, error)) {
    return false;
  }
  out_ << (interactive_ ? "= " : "      = ") << (lastAnswer_ ? quote(*lastAnswer_) : "null")
       << "\n";
  return true;
}

bool scenario_runner::runRaw(const scenario_step& step, host_session& session, std::string& error) {
  return session.raw(step.code, step.value, error);
}

bool scenario_runner::runShow(const scenario_step&, host_session& session, std::string&) {
  collect(session);
  printScreen(session, out_);
  return true;
}

// Forgets the commands sent so far, so the next expectation starts with what comes later. Warnings
// are not forgotten, and lastMatched_ stays, so `expect reply` still refers to the command matched
// before the skip.
bool scenario_runner::runSkip(const scenario_step&, host_session& session, std::string&) {
  collect(session);
  unmatched_.clear();
  return true;
}

// Takes nothing from the queue. With three commands waiting, the error shows the first and "(and 2
// more)".
bool scenario_runner::expectNothing(const scenario_step&, host_session& session,
                                    std::string& error) {
  collect(session);
  if (unmatched_.empty()) {
    return true;
  }
  error = "expected no further command\n  but came " + unmatched_.front().text;
  if (unmatched_.size() > 1) {
    error += " (and " + std::to_string(unmatched_.size() - 1) + " more)";
  }
  return false;
}

// Compares with the oldest unmatched command only: if the panel sent A then B, expecting B first
// fails and shows A. A mismatch leaves the queue as it was, so at the prompt the step can be
// corrected and tried again.
bool scenario_runner::expectCommand(const scenario_step& step, host_session& session,
                                    std::string& error) {
  collect(session);
  const std::string expected = withBasePath(step.text, session.basePath());
  if (unmatched_.empty()) {
    error = "expected " + expected + "\n  but the panel sent nothing more";
    return false;
  }
  if (unmatched_.front().text != expected) {
    error = "expected " + expected + "\n  but came  " + unmatched_.front().text;
    return false;
  }
  // Kept after it leaves the queue, since a following `expect reply` asks about this command.
  // Several reply expectations may look at the same one.
  lastMatched_ = unmatched_.front();
  unmatched_.pop_front();
  collect(session);
  return true;
}

bool scenario_runner::expectReply(const scenario_step& step, host_session&, std::string& error) {
  if (!lastMatched_) {
    error = "no command was expected before this expectation";
    return false;
  }
  const std::string got = lastMatched_->replied ? quote(lastMatched_->reply) : "null";
  const std::string want = step.answerNull ? "null" : quote(step.text);
  // The flags are compared as well as the texts, so that no reply and an empty reply stay
  // distinct. When null is expected and nothing was replied, answerNull is true and replied is
  // false; equal flags therefore mean a mismatch.
  if (got != want || step.answerNull == lastMatched_->replied) {
    error = "expected the reply " + want + " to " + lastMatched_->text + "\n  but it was " + got;
    return false;
  }
  return true;
}

bool scenario_runner::expectControl(const scenario_step& step, host_session& session,
                                    std::string& error) {
  const control_state* c = session.host().control(step.control);
  if (c == nullptr) {
    error = "the panel shows no control " + quote(step.control);
    return false;
  }
  std::string actual;
  bool set = true;
  // "enabled" is a field of the control and not an entry in its property map, so it is turned into
  // text here. Any other property that was never set fails even when the expected text is empty,
  // and is reported as "not set".
  if (step.property == "enabled") {
    actual = c->enabled ? "true" : "false";
  } else {
    const auto found = c->properties.find(step.property);
    set = found != c->properties.end();
    if (set) {
      actual = found->second;
    }
  }
  if (!set || actual != step.text) {
    error = "expected " + step.control + " " + step.property + " " + quote(step.text) +
            "\n  but it is " + (set ? quote(actual) : "not set");
    return false;
  }
  return true;
}

bool scenario_runner::expectAnswer(const scenario_step& step, host_session&, std::string& error) {
  if (!asked_) {
    error = "no query was sent before this expectation";
    return false;
  }
  const std::string got = lastAnswer_ ? quote(*lastAnswer_) : "null";
  const std::string want = step.answerNull ? "null" : quote(step.text);
  // Here equal flags mean agreement, the opposite of expectReply: answerNull must be true exactly
  // when lastAnswer_ is empty.
  if (got != want || (step.answerNull != !lastAnswer_)) {
    error = "expected the answer " + want + "\n  but it was " + got;
    return false;
  }
  return true;
}

bool scenario_runner::expectCrosspoint(const scenario_step& step, host_session& session,
                                       std::string& error) {
  const device_config* d = session.host().routers().byNumber(step.device);
  // Destinations count from 1 and the vector from 0, so destination 1 is slot 0. This range check
  // has to come before the indexing below.
  if (d == nullptr || step.destination < 1 || step.destination > d->destinations) {
    error = "no destination " + std::to_string(step.destination) + " on device " +
            std::to_string(step.device);
    return false;
  }
  const int actual = d->crosspoints[static_cast<std::size_t>(step.destination - 1)];
  if (actual != step.source) {
    error = "expected source " + std::to_string(step.source) + " on destination " +
            std::to_string(step.destination) + "\n  but it carries " + std::to_string(actual);
    return false;
  }
  return true;
}

bool scenario_runner::expectTimer(const scenario_step& step, host_session& session,
                                  std::string& error) {
  const int interval = session.host().timerInterval(step.timer);
  // A stopped timer is expected as -1 and compared like any interval, so the host must also give
  // exactly -1 for it. The message is looser and calls any negative value stopped.
  if (interval == step.ms) {
    return true;
  }
  auto say = [](int v) {
    return v < 0 ? std::string("stopped") : "every " + std::to_string(v) + " ms";
  };
  error = "expected timer " + std::to_string(step.timer) + " " + say(step.ms) + "\n  but it is " +
          say(interval);
  return false;
}

// Takes the first warning that contains the text and removes only that one, so two equal warnings
// need two expectations. An empty text matches whichever warning is oldest.
bool scenario_runner::expectWarning(const scenario_step& step, host_session& session,
                                    std::string& error) {
  collect(session);
  for (auto it = unexpectedWarnings_.begin(); it != unexpectedWarnings_.end(); ++it) {
    if (it->text.find(step.text) != std::string::npos) {
      unexpectedWarnings_.erase(it);
      return true;
    }
  }
  error = "expected a warning holding " + quote(step.text) +
          (unexpectedWarnings_.empty() ? "\n  but none came"
                                       : "\n  but came " + unexpectedWarnings_.front().text);
  return false;
}

bool scenario_runner::expectLink(const scenario_step& step, host_session& session,
                                 std::string& error) {
  session_state state;
  session.host().fillState(state);
  // The device's link is read from a state filled just now. An empty link is compared as "none",
  // while a device that is not in the list fails even when "none" is expected.
  for (const router_state& r : state.routers) {
    if (r.device != step.device) {
      continue;
    }
    const std::string actual = r.link.empty() ? "none" : r.link;
    if (actual == step.text) {
      return true;
    }
    error = "expected the link of device " + std::to_string(step.device) + " " + step.text +
            "\n  but it is " + actual;
    return false;
  }
  error = "no device " + std::to_string(step.device);
  return false;
}

}  // namespace panelhost
