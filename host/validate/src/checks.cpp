/*
 * Loads a panel module, feeds its script notify events and turns what comes back into a passed,
 * failed or skipped outcome. Apart from the null-host check, which drives the script directly, the
 * checks work through monitored_session, where a contract monitor stands between the script and a
 * plausible host. A check usually takes a mark of the violation count, delivers events from a
 * fixed list or a seeded generator, and reads the violations since that mark. Each delivery notes
 * its progress first and is followed by the revertives the host then owes. The table at the end
 * ties the check functions to their names.
 */
#include "checks.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <utility>

#include "panelhost/contract_monitor.h"
#include "panelhost/event_records.h"
#include "panelhost/host_events.h"
#include "panelhost/module_library.h"
#include "panelhost/text_rules.h"
#include "plausible_host.h"
#include "vexa/vexa_client_callback.h"

namespace panelhost {

namespace {

check_outcome failed(std::string message) {
  return {check_status::failed, std::move(message)};
}
// For a script object the factory did not give: the start-up and null-host checks count that as a
// failure, the other checks as a reason to skip.
check_outcome skipped(std::string message) {
  return {check_status::skipped, std::move(message)};
}
check_outcome passed(std::string message) {
  return {check_status::passed, std::move(message)};
}

// One event as the host delivers it. The record lives in the event, so it can be delivered
// any number of times.
class check_event {
 public:
  static check_event control(const std::string& panel, const std::string& control,
                             const std::string& message) {
    check_event event(kEventControl, "notify code 2 (control " + quote(control) + " on panel " +
                                         quote(panel) + ", message " + quote(message) + ")");
    event.control_ = std::make_shared<control_event_data>(panel, control, message);
    return event;
  }
  // A choice of entry `index` of `list`, as the host sends it.
  static check_event choice(const std::string& panel, const std::string& list, int index) {
    // Setting `list_` is what makes isChoice() true. A control event that merely carries a choose
    // message, as the random generator builds, is not a choice in this sense, and the host records
    // no entry for it.
    check_event event = control(panel, list, chooseMessage(index));
    event.choice_ = index;
    event.list_ = list;
    return event;
  }
  static check_event revertive(int device, int index, int value, const std::string& text) {
    check_event event(kEventRevertive, "notify code 1 (device " + std::to_string(device) +
                                           ", index " + std::to_string(index) + ", value " +
                                           std::to_string(value) + ", text " + quote(text) + ")");
    event.revertive_ =
        std::make_shared<revertive_record>(makeRevertive(device, index, value, text));
    return event;
  }
  // The text is copied, so a caller may pass the c_str() of a temporary, as the generator does.
  // Null stays distinct from "": without a copy data() gives null, with an empty one a pointer to
  // an empty string.
  static check_event query(const char* text) {
    check_event event(kEventQuery, "notify code 3 (query " +
                                       (text == nullptr ? std::string("null") : quote(text)) + ")");
    if (text != nullptr) {
      event.text_ = std::make_shared<std::string>(text);
    }
    return event;
  }
  static check_event number(int code, int number) {
    check_event event(
        code, "notify code " + std::to_string(code) + " (number " + std::to_string(number) + ")");
    event.number_ = number;
    return event;
  }
  // Code 5 with null, code 6 with a record nothing reads, and codes outside 1 to 7.
  static check_event other(int code, bool withRecord) {
    check_event event(code, "notify code " + std::to_string(code) +
                                (withRecord ? " (a host record)" : " (null)"));
    if (withRecord) {
      event.record_ = std::make_shared<std::vector<unsigned char>>(64, 0);
    }
    return event;
  }

  int code() const { return code_; }
  const std::string& description() const { return description_; }
  // Of a choice: the list and the entry, which the host keeps as the list's "select".
  bool isChoice() const { return !list_.empty(); }
  const std::string& list() const { return list_; }
  int choice() const { return choice_; }
  // The stored record decides what is given, not the code. Timer and number events have no record:
  // their number itself travels in the pointer and must not be dereferenced. What is left, such as
  // a null query or a code sent without a record, gives null.
  void* data() const {
    if (control_ != nullptr) {
      return control_->record();
    }
    if (revertive_ != nullptr) {
      return revertive_.get();
    }
    if (text_ != nullptr) {
      return const_cast<char*>(text_->c_str());
    }
    if (record_ != nullptr) {
      return record_->data();
    }
    if (code_ == kEventTimer || code_ == kEventNumber) {
      return numberAsData(number_);
    }
    return nullptr;
  }

 private:
  // Private, so that events come only from the functions above, which set the description and the
  // data together.
  check_event(int code, std::string description)
      : code_(code), description_(std::move(description)) {}
  int code_;
  std::string description_;
  int number_ = 0;
  std::string list_;
  int choice_ = 0;
  // At most one of these four is set. Copies of an event share the record, so the pointer from
  // data() stays valid while any copy lives, and a module that writes into the record changes it
  // for later deliveries too.
  std::shared_ptr<control_event_data> control_;
  std::shared_ptr<revertive_record> revertive_;
  std::shared_ptr<std::string> text_;
  std::shared_ptr<std::vector<unsigned char>> record_;
};

// The most buttons every-event presses, in layout order.
constexpr std::size_t kMaxPressed = 32;

// Events of the panel's controls, with the messages `run` sends: a choice in one of its
// lists (`wanted`, or its last entry when it is shorter), a press of a button.
void choose(std::vector<check_event>& events, const panel_profile& profile, std::size_t list,
            int wanted) {
  // A profile without this list adds no event. With 8 entries a `wanted` of 12 becomes 8, so the
  // same calls suit small and large panels.
  if (const profile_list* chosen = profile.list(list)) {
    events.push_back(
        check_event::choice(profile.panel, chosen->name, std::min(wanted, chosen->entries)));
  }
}
void press(std::vector<check_event>& events, const panel_profile& profile, std::size_t button) {
  // A button the layout lacks is left out silently, so the number of events depends on the
  // profile.
  if (const std::string* pressed = profile.button(button)) {
    events.push_back(check_event::control(profile.panel, *pressed, pressMessage()));
  }
}

// Every event code from -1 to 8, with data a configured host would send: a choice in each
// list, a button armed and its timer ticking, revertives for the panel's device, another
// device and indices at and beyond its ends, the queries the host asks.
std::vector<check_event> everyEvent(const panel_profile& profile) {
  // The order below is the order of delivery, and it matters: the choices come before the timer
  // ticks and the presses, so these meet a panel that has something selected.
  const int device = profile.device;
  const int last = profile.destinations;
  std::vector<check_event> events;
  events.push_back(check_event::other(-1, false));
  events.push_back(check_event::other(0, false));
  events.push_back(check_event::other(0, true));
  // Capped at the router's size: with 16 destinations index 16 is used instead of 34, so the
  // revertive still names a destination that exists.
  events.push_back(check_event::revertive(device, std::min(34, last), 5, "Source 5"));
  choose(events, profile, 0, 12);
  choose(events, profile, 1, 34);
  for (int tick = 0; tick < 12; ++tick) {
    events.push_back(check_event::number(kEventTimer, 1));
  }
  events.push_back(check_event::number(kEventTimer, 2));
  events.push_back(check_event::revertive(device, std::min(34, last), 9, "Source 9"));
  // The same kind of record from a device that is not the panel's, with an index the panel's own
  // device may have as well, so only the device number tells them apart.
  events.push_back(check_event::revertive(profile.otherDevice, 34, 1, "other device"));
  events.push_back(check_event::revertive(device, 0, 1, ""));
  events.push_back(check_event::revertive(device, last, last, "the last destination"));
  events.push_back(check_event::revertive(device, last + 1, 1, "beyond the router"));
  events.push_back(check_event::revertive(device, -1, -1, ""));
  choose(events, profile, 1, 12);
  for (std::size_t button = 0; button < std::min(profile.buttons.size(), kMaxPressed); ++button) {
    press(events, profile, button);
  }
  // The loop above may have pressed anything the layout has, so a fresh choice is made before
  // buttons 1 and 0 are pressed once more, in that order.
  choose(events, profile, 0, 1);
  press(events, profile, 1);
  press(events, profile, 0);
  // Messages the host does not send, and controls of another panel or of none.
  if (const std::string* button = profile.button(0)) {
    events.push_back(check_event::control(profile.panel + "2", *button, pressMessage()));
    events.push_back(check_event::control(profile.panel, *button, ""));
  }
  events.push_back(check_event::control(profile.panel, "NoSuchControl", "a.b.c=d"));
  if (const profile_list* list = profile.list(0)) {
    // An index below any entry. Being built as a choice, it is also recorded by the host before
    // the panel is notified.
    events.push_back(check_event::choice(profile.panel, list->name, -1));
  }
  for (const std::string& query : profile.queries) {
    events.push_back(check_event::query(query.c_str()));
  }
  for (const char* query : {"return", "return=none", "unknown.a.b=c", ""}) {
    events.push_back(check_event::query(query));
  }
  events.push_back(check_event::query(nullptr));
  events.push_back(check_event::other(kEventReleaseAnswer, false));
  events.push_back(check_event::other(kEventRecord, true));
  for (int number : {42, 0, -1}) {
    events.push_back(check_event::number(kEventNumber, number));
  }
  events.push_back(check_event::other(8, false));
  events.push_back(check_event::other(8, true));
  return events;
}

// A module loaded for one check: the plausible host behind a contract monitor. The module
// is unloaded before the monitor goes, so that anything it sends while unloading is seen.
class monitored_session {
 public:
  // When the module does not load, `error_` says why and `monitor_` stays null. Callers must
  // therefore test loaded() before create(), mark() or monitor(), which use it without a test. The
  // profile is kept by reference and must outlive the session.
  monitored_session(const std::string& path, const panel_profile& profile)
      : path_(path), profile_(profile), host_(profile) {
    noteProgress(kLoadingTheModule);
    library_ = module_library::open(path, error_);
    if (library_ != nullptr) {
      monitor_ = std::make_unique<contract_monitor>(host_);
    }
  }
  // The explicit call is needed for the order: left to themselves, members go in reverse order of
  // declaration, which would take the monitor away before the library unloads.
  ~monitored_session() { finish(); }
  monitored_session(const monitored_session&) = delete;
  monitored_session& operator=(const monitored_session&) = delete;

  bool loaded() const { return library_ != nullptr; }
  const std::string& error() const { return error_; }
  contract_monitor& monitor() { return *monitor_; }
  plausible_host& host() { return host_; }

  bool create() {
    noteProgress(kInTheFactory);
    // The script's base path is the module's own folder. The string is a temporary, so the pointer
    // handed over is valid only until create() returns.
    return monitor_->create(library_->factory(), folderOf(path_).c_str());
  }
  // Delivers `event`, then the revertives the host owes for what the panel asked in it
  // (routes to registered destinations, polls), as the host sends them once the call has
  // returned; those the revertives cause in turn too, for a few rounds.
  void deliver(const check_event& event, const std::string& prefix = "") {
    deliverOne(event, prefix + event.description());
    answerOwed(event.description(), prefix);
  }
  void answerOwed(const std::string& after, const std::string& prefix = "") {
    // Each round takes what the host owes by now, including what the previous round's revertives
    // caused. It ends early when nothing is owed or the script is gone. A panel that routes once
    // on each revertive gets four of them here, not an endless chain.
    for (int round = 0; round < kAnswerRounds; ++round) {
      const std::vector<owed_revertive> owed = host_.takeRevertives();
      if (owed.empty() || !monitor_->alive()) {
        break;
      }
      for (const owed_revertive& revertive : owed) {
        // The text of the revertive is the router's name for the source; a source without a name
        // is sent with an empty text rather than left out.
        const std::string* name = profile_.router.entryName(revertive.device, 0, revertive.source);
        const check_event answer = check_event::revertive(
            revertive.device, revertive.index, revertive.source, name == nullptr ? "" : *name);
        deliverOne(answer, prefix + "the host's " + answer.description() + " after " + after);
      }
    }
  }

  // What the events reached so far; with `warn`, a warning when the panel never routed.
  std::string exercised(bool warn) const {
    // Routes are counted by the host, the other three figures by deliverOne, so the revertives
    // sent by answerOwed are included. The figures cover the whole session from its creation, not
    // just the events after a mark.
    std::string text = "exercised: " + std::to_string(host_.routesSent()) + " routes sent, " +
                       std::to_string(registeredRevertives_) +
                       " revertives for registered destinations, " +
                       std::to_string(queriesAnswered_) + " queries answered, " +
                       std::to_string(ticks_) + " timer ticks";
    if (warn && host_.routesSent() == 0) {
      text +=
          "; warning: no route was ever sent, so the panel's main road never ran (does its "
          "layout give what it reads?)";
    }
    return text;
  }
  // The count doubles as the index of the next violation: a mark of 2 means that the third one,
  // kept[2], is the first to be reported.
  std::size_t mark() const { return monitor_->violationCount(); }

  // Destroys the script (when alive) and unloads the module.
  void finish() {
    // The script goes first because its destructor is code inside the module. The monitor is left
    // in place, so violations can still be read after this. The guards allow an early call, as the
    // destruction check makes, with the session's destructor calling again later.
    if (monitor_ != nullptr && monitor_->alive()) {
      noteProgress("in the destructor (entry 0)");
      monitor_->destroy();
    }
    if (library_ != nullptr) {
      noteProgress("unloading the module");
      library_.reset();
    }
  }

  // Ticks of every timer the panel runs now, and a revertive for the first destination of
  // each of its registrations.
  void answerRegistrations(int ticks) {
    // Works on the timers and registrations the host knows at this point, so it belongs after the
    // events that set them up. Going through deliver() means that routes caused by these ticks and
    // revertives are answered as well.
    for (const int timer : host_.timers()) {
      for (int tick = 0; tick < ticks; ++tick) {
        deliver(check_event::number(kEventTimer, timer));
      }
    }
    for (const auto& [device, index] : host_.registrations()) {
      deliver(check_event::revertive(device, index, 1, "Source 1"));
    }
  }

  // The first violation since `mark`, with how many followed; empty when there is none.
  std::string violationsSince(std::size_t mark) const {
    // The total can exceed the number of violations the monitor kept. With mark 0 and a total of 3
    // the text describes the first and adds "(and 2 more)"; when the mark lies past the kept ones
    // there is nothing left to describe, and only their being beyond the limit is told.
    const std::size_t total = monitor_->violationCount();
    if (total <= mark) {
      return "";
    }
    const auto& kept = monitor_->violations();
    std::ostringstream text;
    if (mark < kept.size()) {
      const contract_violation& first = kept[mark];
      text << describeViolation(first);
    } else {
      text << "contract violations beyond the first " << kept.size();
    }
    if (total - mark > 1) {
      text << " (and " << total - mark - 1 << " more)";
    }
    return text.str();
  }

 private:
  // Rounds of revertives that revertives cause; a panel that routes on every revertive
  // stops there.
  static constexpr int kAnswerRounds = 4;

  void deliverOne(const check_event& event, const std::string& what) {
    // Noted before the call into the module, so that a crash or a hang is reported with the event
    // that led to it.
    noteProgress("in " + what);
    if (event.code() == kEventRevertive) {
      const auto* record = static_cast<const revertive_record*>(event.data());
      // Asked before the panel is notified: the count covers destinations registered when the
      // revertive was sent, not those the panel registers while handling it.
      if (host_.registered(record->device, record->index)) {
        ++registeredRevertives_;
      }
    } else if (event.code() == kEventTimer) {
      ++ticks_;
    } else if (event.isChoice()) {
      // The host must hold the new entry before the panel hears of the choice, or a panel that
      // asks for the list's "select" during the call would get the old one.
      host_.recordChoice(event.list(), event.choice());
    }
    std::string answer;
    // Only a query gets a place for an answer. An empty answer is not counted as answered.
    monitor_->notify(event.data(), event.code(), what,
                     event.code() == kEventQuery ? &answer : nullptr);
    if (!answer.empty()) {
      ++queriesAnswered_;
    }
  }

  std::string path_;
  std::string error_;
  // A reference, not a copy: the check's context has to keep the profile alive for the whole
  // session.
  const panel_profile& profile_;
  // Declared before the monitor, which is built on it, and so destroyed after it.
  plausible_host host_;
  std::size_t registeredRevertives_ = 0;
  std::size_t queriesAnswered_ = 0;
  std::size_t ticks_ = 0;
  std::unique_ptr<module_library> library_;
  std::unique_ptr<contract_monitor> monitor_;
};

check_outcome notLoaded(const monitored_session& session) {
  return failed("the module did not load: " + session.error());
}

// ---- the checks ---------------------------------------------------------------------------

check_outcome checkStartUp(const check_context& context) {
  monitored_session session(context.modulePath, *context.profile);
  if (!session.loaded()) {
    return notLoaded(session);
  }
  if (!session.create()) {
    return failed("the factory gave no script object");
  }
  // Counted from 0 rather than from a mark, since creation itself is what this check judges. The
  // other checks take their mark after it, so a fault at start-up is not reported again by each of
  // them.
  const std::string violations = session.violationsSince(0);
  const std::size_t commands = session.host().commands().size();
  if (!violations.empty()) {
    return failed(violations);
  }
  return passed(std::to_string(commands) + " commands at start-up, base path " +
                quote(folderOf(context.modulePath)));
}

check_outcome checkNullHost(const check_context& context) {
  std::string error;
  noteProgress(kLoadingTheModule);
  // Opened directly instead of through monitored_session, whose monitor always stands before a
  // host; here the script must get a null one.
  std::unique_ptr<module_library> library = module_library::open(context.modulePath, error);
  if (library == nullptr) {
    return failed("the module did not load: " + error);
  }
  // Deleted before the module unloads, also when an exception escapes it.
  noteProgress("in the factory, with a null host");
  std::unique_ptr<vexa_client_callback, vexa_script_deleter> script(
      library->factory()(nullptr, folderOf(context.modulePath).c_str()));
  if (script == nullptr) {
    return failed("the factory gave no script object for a null host");
  }
  std::string problem;
  for (const check_event& event : everyEvent(*context.profile)) {
    noteProgress("in " + event.description() + ", with a null host");
    // Called straight on the script, so the rules on the result are tested here by hand: a query's
    // result goes back with the release code, even when it is null, and any other code must return
    // null.
    char* result = script->notify(event.data(), event.code());
    if (event.code() == kEventQuery) {
      script->notify(result, kEventReleaseAnswer);
    } else if (result != nullptr && problem.empty()) {
      // Keeps the first offence only; the remaining events are still delivered, so a crash later
      // in the list is found in the same run.
      problem = std::string(rule::kNotifyResultNull) + " at " + event.description() +
                ": notify returned a pointer; only code 3 may";
    }
  }
  noteProgress("in the destructor (entry 0), with a null host");
  // Reset by hand instead of at the end of the scope, so that a crash in the destructor and one in
  // unloading are reported under different progress notes.
  script.reset();
  noteProgress("unloading the module");
  library.reset();
  if (!problem.empty()) {
    return failed(problem);
  }
  return passed("every event code delivered without a host");
}

check_outcome checkEveryEvent(const check_context& context) {
  monitored_session session(context.modulePath, *context.profile);
  if (!session.loaded()) {
    return notLoaded(session);
  }
  if (!session.create()) {
    return skipped("the factory gave no script object");
  }
  // Taken before the start-up's revertives are answered, so violations in handling those count
  // against this check.
  const std::size_t mark = session.mark();
  // What the start-up asked of the host (a poll) is answered first, as the host does.
  session.answerOwed("start-up");
  const std::vector<check_event> events = everyEvent(*context.profile);
  for (const check_event& event : events) {
    session.deliver(event);
  }
  // Comes last because the events before it decide which timers run and which destinations are
  // registered; each timer then gets three ticks.
  session.answerRegistrations(3);
  const std::string violations = session.violationsSince(mark);
  if (!violations.empty()) {
    return failed(violations);
  }
  // The number is the length of the event list; owed revertives and the answers to registrations
  // come on top and show only in the exercised figures.
  return passed(std::to_string(events.size()) + " events, codes -1 to 8; " +
                session.exercised(true));
}

// Random events for the soak. std::mt19937's sequence is fixed by the language, so a seed
// replays the same events on every platform; the ranges are taken by remainder, not through
// a distribution, whose results the library may choose.
class event_generator {
 public:
  // The sizes of these lists steer what a draw picks, so a seed belongs to one profile: another
  // button in the layout changes which controls the same draws choose.
  event_generator(std::uint32_t seed, const panel_profile& profile) : random_(seed) {
    for (const profile_list& list : profile.lists) {
      controls_.push_back(list.name);
    }
    controls_.insert(controls_.end(), profile.buttons.begin(), profile.buttons.end());
    controls_.insert(controls_.end(), profile.others.begin(), profile.others.end());
    // No control at all, and an alarm control as the framework names them.
    controls_.push_back("");
    controls_.push_back("alm_1");
    panel_ = profile.panel;
    queries_ = profile.queries;
    device_ = profile.device;
    // At least 1, because number() draws from 1 to `last_`; with 0 destinations that range would
    // be empty and below() would take a remainder by zero.
    last_ = std::max(profile.destinations, 1);
  }

  // Gives 0 to bound - 1. `bound` must be positive, since a remainder by zero is undefined. Each
  // call takes one number from the engine, so an added or removed call shifts everything drawn
  // after it.
  int below(int bound) { return static_cast<int>(random_() % static_cast<std::uint32_t>(bound)); }
  // Both ends are included: between(-2, 18) is -2 plus below(21), thus -2 to 18. `high` must not
  // be less than `low`.
  int between(int low, int high) { return low + below(high - low + 1); }
  // chance(90) holds for draws 0 to 89, chance(5) for 0 to 4.
  bool chance(int percent) { return below(100) < percent; }

  // The length is 0 to `maxLength`, both included, so empty texts occur. Beside letters and digits
  // the alphabet has the '=', '.' and ',' that structured messages use.
  std::string text(int maxLength) {
    static const char kAlphabet[] = "abcXYZ019 .='_-,%";
    const int length = below(maxLength + 1);
    std::string result;
    for (int i = 0; i < length; ++i) {
      // The array's size counts its closing NUL; taking one off leaves 17 characters, so the index
      // runs from 0 to 16.
      result += kAlphabet[below(static_cast<int>(sizeof kAlphabet - 1))];
    }
    return result;
  }

  // Four equally likely kinds. With 16 destinations: 1 to 16, all in range; -2 to 88, reaching
  // past both ends; any 32-bit value, negative ones included; and a short text that is mostly no
  // number at all.
  std::string number() {
    switch (below(4)) {
      case 0:
        return std::to_string(between(1, last_));
      case 1:
        return std::to_string(between(-2, last_ + 72));
      case 2:
        return std::to_string(static_cast<std::int32_t>(random_()));
      default:
        return text(6);
    }
  }

  check_event next() {
    // One draw from 0 to 99 picks the kind by bands: 40 in 100 are controls, 20 revertives, 15
    // timer ticks, 10 queries, 5 numbers, 3 records, 3 releases of a null answer and 4 codes
    // outside the known ones. Moving a bound changes the share of both neighbours and what
    // existing seeds produce.
    const int kind = below(100);
    if (kind < 40) {
      const std::string panel = chance(90) ? panel_ : text(3);
      const std::string control =
          chance(90)
              ? controls_[static_cast<std::size_t>(below(static_cast<int>(controls_.size())))]
              : text(12);
      std::string message;
      switch (below(6)) {
        case 0:
          message = pressMessage();
          break;
        case 1:
          // From two below zero to two past the last destination, so indices no list has are sent
          // too. Built as a plain control event, it leaves the host's record of the selection
          // unchanged.
          message = chooseMessage(between(-2, last_ + 2));
          break;
        case 2:
          message = "value=" + number();
          break;
        case 3:
          message = text(10) + "=" + number();
          break;
        case 4:
          message = "";
          break;
        default:
          message = text(60);
          break;
      }
      return check_event::control(panel, control, message);
    }
    if (kind < 60) {
      // One in five times the device is drawn from -1 to 9, which can hit the panel's own device
      // again.
      const int device = chance(80) ? device_ : between(-1, 9);
      return check_event::revertive(device, between(-2, last_ + 2), between(-2, last_ + 2),
                                    text(40));
    }
    if (kind < 75) {
      // Timer 1 dominates, so a timer the panel has started under that number keeps ticking
      // between the other events; the rest are drawn from -1 to 3.
      return check_event::number(kEventTimer, chance(85) ? 1 : between(-1, 3));
    }
    if (kind < 85) {
      // Half of the queries are ones the host or the layout knows. Of the other half a tenth are
      // null and the rest random text, mostly up to 40 characters and now and then up to 400.
      if (chance(50)) {
        return check_event::query(
            queries_[static_cast<std::size_t>(below(static_cast<int>(queries_.size())))].c_str());
      }
      if (chance(10)) {
        return check_event::query(nullptr);
      }
      return check_event::query(text(chance(10) ? 400 : 40).c_str());
    }
    if (kind < 90) {
      // The full 32-bit range, so negative and very large numbers reach the panel through the
      // pointer argument.
      return check_event::number(kEventNumber, static_cast<int>(random_()));
    }
    if (kind < 93) {
      return check_event::other(kEventRecord, true);
    }
    if (kind < 96) {
      return check_event::other(kEventReleaseAnswer, false);
    }
    static const int kOutside[] = {-1, 0, 8, 9, 1000};
    return check_event::other(kOutside[below(static_cast<int>(std::size(kOutside)))], chance(50));
  }

 private:
  std::mt19937 random_;
  std::vector<std::string> controls_;
  std::string panel_;
  std::vector<std::string> queries_;  // never empty: the host's own queries come first
  int device_ = 0;
  int last_ = 1;
};

check_outcome checkRandomSoak(const check_context& context) {
  monitored_session session(context.modulePath, *context.profile);
  if (!session.loaded()) {
    return notLoaded(session);
  }
  const std::string seedNote = "seed " + std::to_string(context.seed);
  if (!session.create()) {
    return skipped("the factory gave no script object");
  }
  event_generator generator(context.seed, *context.profile);
  const std::size_t mark = session.mark();
  session.answerOwed("start-up");
  for (int i = 1; i <= context.iterations; ++i) {
    // The host's name database comes and goes, so that RN's null reply is exercised too.
    if (generator.chance(5)) {
      // The draw for this comes from the same generator as the events, so the switching belongs to
      // the seed's sequence. At 5 in 100 the state flips about once in 20 events and holds until
      // the next flip.
      session.host().namesKnown = !session.host().namesKnown;
    }
    const check_event event = generator.next();
    session.deliver(event, "soak event " + std::to_string(i) + " of " +
                               std::to_string(context.iterations) + ", ");
    // Ends at the first event that breaks the contract, so the message names the event number and
    // what the panel had just received, not a consequence many events later.
    if (session.mark() != mark) {
      return failed(session.violationsSince(mark) + " (" + seedNote + "; replay with --seed " +
                    std::to_string(context.seed) + ")");
    }
  }
  return passed(std::to_string(context.iterations) + " random events, " + seedNote + "; " +
                session.exercised(false));
}

check_outcome checkTableLayout(const check_context& context) {
  monitored_session session(context.modulePath, *context.profile);
  if (!session.loaded()) {
    return notLoaded(session);
  }
  if (!session.create()) {
    return skipped("the factory gave no script object");
  }
  // None of these events can end a script. One that ends in them ("AS") was called at an
  // entry other than notify; its object is gone, so the check ends before anything else
  // reaches it.
  std::string during;
  // The callback holds `during` by reference, and the loop sets it before each delivery, so the
  // message names the probe that was under way.
  session.monitor().onEndSessionOutsideDestructor = [&during] {
    endCheckNow(
        failed("entry 1 is not notify: this module was built with another table "
               "layout (\"AS\" came during " +
               during + ", which cannot end a script)"));
  };
  const check_event probes[] = {
      check_event::other(0, false), check_event::other(8, false), check_event::other(-1, false),
      check_event::other(kEventReleaseAnswer, false), check_event::query("return=all")};
  for (const check_event& event : probes) {
    during = event.description();
    session.deliver(event);
  }
  // Cleared because `during`, declared after the session, is destroyed before it: the callback
  // must not be left in place while the session's destructor still ends the script and unloads the
  // module.
  session.monitor().onEndSessionOutsideDestructor = nullptr;
  return passed("entry 0 ends the script and entry 1 is notify");
}

check_outcome checkDestruction(const check_context& context) {
  // Once after a selection with Take armed and its timer running, once straight after
  // creation.
  for (const bool withEvents : {true, false}) {
    monitored_session session(context.modulePath, *context.profile);
    if (!session.loaded()) {
      return notLoaded(session);
    }
    if (!session.create()) {
      return skipped("the factory gave no script object");
    }
    if (withEvents) {
      std::vector<check_event> events;
      choose(events, *context.profile, 0, 3);
      choose(events, *context.profile, 1, 4);
      events.push_back(check_event::number(kEventTimer, 1));
      for (const check_event& event : events) {
        session.deliver(event);
      }
    }
    // Taken after the events, so only violations from destruction and unloading count here; faults
    // in handling events are left to the checks made for them.
    const std::size_t mark = session.mark();
    // Called here rather than left to the session's destructor, because the tests below need the
    // script gone and the module unloaded while the host's records can still be read.
    session.finish();
    const std::string violations = session.violationsSince(mark);
    if (!violations.empty()) {
      return failed(violations);
    }
    const std::vector<std::string>& commands = session.host().commands();
    // Looks at the commands after unloading, so one sent after "AS", even while the module
    // unloads, makes this fail; so does a script that sent nothing at all.
    if (commands.empty() || commands.back() != "AS") {
      return failed(std::string(rule::kEndSessionLast) + ": the last command was not \"AS\"");
    }
    // Each reply the host gave out has to be back by now, since no script is left that could
    // return it.
    if (session.host().outstanding() != 0) {
      return failed(std::to_string(session.host().outstanding()) +
                    " replies were never handed back to the host");
    }
  }
  return passed("\"AS\" sent once, last, after events and straight after creation");
}

}  // namespace

// Built on the first call and kept for the life of the program, so references into it stay valid.
// Another check needs its function and an entry here.
const std::vector<check_definition>& checkDefinitions() {
  static const std::vector<check_definition> definitions = {
      {{"start-up",
        "the module loads, its factory gives a script object, and the commands it sends while "
        "starting keep the contract"},
       false,
       true,
       checkStartUp},
      {{"table-layout",
        "the script's table is the host's: entry 1 is notify (events that cannot end a script "
        "do not end it) and entry 0 ends it"},
       false,
       true,
       checkTableLayout},
      {{"null-host",
        "with a null host the factory gives a script object that takes every event code and "
        "is deleted, sending nothing"},
       false,
       false,
       checkNullHost},
      {{"every-event",
        "every event code from -1 to 8 with the data and messages run's host sends (choices, "
        "presses, timer ticks, revertives for routes and registrations, the panel's queries); "
        "answers are released, replies handed back; says what the run exercised"},
       false,
       true,
       checkEveryEvent},
      {{"random-soak",
        "seeded random events of every code with random texts and numbers; --seed replays a "
        "run, --iterations sets its length"},
       true,
       true,
       checkRandomSoak},
      {{"destruction",
        "deleting the script sends \"AS\" exactly once, as its last command, and nothing "
        "reaches the host afterwards, unloading included"},
       false,
       true,
       checkDestruction},
  };
  return definitions;
}

// The longest name plus two blanks: "table-layout" has 12 characters, which gives 14. Computed
// once from the table, so a longer name widens the column by itself.
int checkNameWidth() {
  static const int width = [] {
    std::size_t longest = 0;
    for (const check_definition& definition : checkDefinitions()) {
      longest = std::max(longest, definition.info.name.size());
    }
    return static_cast<int>(longest) + 2;
  }();
  return width;
}

}  // namespace panelhost
