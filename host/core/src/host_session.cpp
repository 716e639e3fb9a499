/*
 * Runs one panel from a loaded module against a simulated host. An action such as press() or
 * tick() checks that a panel is alive, notifies it, delivers the revertives its commands cause
 * until none are owed, and then raises the version through changed(). Calls into the module are
 * announced to a listener while they last, and contract violations become host warnings after
 * them. The panel lives inside the monitor and runs the library's code, so it must be destroyed
 * before the monitor, the host and the library go.
 */
#include "panelhost/host_session.h"

#include <array>

#include "panelhost/contract_monitor.h"
#include "panelhost/event_records.h"
#include "panelhost/host_events.h"
#include "panelhost/module_library.h"
#include "panelhost/module_version.h"
#include "panelhost/text_rules.h"

namespace panelhost {
namespace {

// A revertive can cause commands that cause revertives; a module that routes on every
// revertive would never settle. Past this many in one round the host stops delivering.
constexpr std::size_t kMaxRevertivesPerRound = 100000;

}  // namespace

// Tells the listener that a call is under way for as long as the object lives; the destructor
// sends the empty text even when the call leaves by an exception. Scopes are kept apart, not
// nested, because the end of an inner one would report that no call is running.
class host_session::module_call {
 public:
  module_call(const host_session& session, const std::string& call) : session_(session) {
    if (session_.onModuleCall_) {
      session_.onModuleCall_(call);
    }
  }
  ~module_call() {
    if (session_.onModuleCall_) {
      session_.onModuleCall_(std::string());
    }
  }
  module_call(const module_call&) = delete;
  module_call& operator=(const module_call&) = delete;

 private:
  const host_session& session_;
};

// Loads the module and sets up host and monitor, but creates no panel: that is left to start(). On
// a null return `error` holds what the loader said.
std::unique_ptr<host_session> host_session::open(const panel_options& options, router_config config,
                                                 std::string& error, call_listener onModuleCall) {
  std::unique_ptr<host_session> session(new host_session());
  session->onModuleCall_ = std::move(onModuleCall);
  session->modulePath_ = chosenModulePath(options.modulePath);
  // Without a base path in the options, the folder the module lies in is used.
  session->basePath_ = options.basePath.empty() ? folderOf(session->modulePath_) : options.basePath;
  {
    const module_call call(*session, "loading the module");
    session->library_ = module_library::open(session->modulePath_, error);
  }
  if (!session->library_) {
    return nullptr;
  }
  session->firstVersion_ = describeModuleVersion(session->library_->version());
  session->host_ = std::make_unique<simulated_host>(std::move(config));
  session->newMonitor();
  return session;
}

host_session::~host_session() {
  // Runs the panel's destructor, which needs monitor, host and module code still in place.
  stop();
  // The monitor before the host it forwards to, and both before the module's code goes.
  monitor_.reset();
  host_.reset();
  const module_call call(*this, "unloading the module");
  library_.reset();
}

// The pointer is tested first because there is no monitor when open() fails, nor for a moment
// inside reload().
bool host_session::alive() const {
  return monitor_ && monitor_->alive();
}

// Creates the panel and lets it settle before the start-up counts are closed. With a live panel or
// no library it refuses and changes nothing; a factory that returns no panel still counts as a
// start and raises the version.
bool host_session::start(std::string& error) {
  if (alive()) {
    error = "the panel is already running";
    return false;
  }
  if (!library_) {
    error = "no panel can start: " + noModuleWhy_;
    return false;
  }
  if (started_) {
    newMonitor();  // a panel opened again is a new script object
  }
  // Set before the factory runs, so that after a failed creation the next start() also gets a
  // fresh monitor.
  started_ = true;
  // Both ends of each range begin at the current count, and the last ones move up once the panel
  // has settled: 12 commands before and 15 after leave a range from 12 to 15.
  startUp_ = {host_->commandCount(), host_->commandCount(), host_->warningCount(),
              host_->warningCount()};
  host_->setCause("start-up");
  bool created = false;
  {
    const module_call call(*this, "the factory");
    created = monitor_->create(library_->factory(), basePath_.c_str());
  }
  // Done with or without a panel, since a factory can break the contract and still return nothing.
  collectViolations();
  if (created) {
    noModuleWhy_.clear();
    deliverPending();
  }
  startUp_.lastCommand = host_->commandCount();
  startUp_.lastWarning = host_->warningCount();
  if (!created) {
    error = "the module's factory returned no panel";
  }
  changed();
  return created;
}

// Stops the panel, unloads the library and loads it again from the same path. The old library goes
// first, because a platform loader can hand back an image that is still loaded. After a failure
// there is no panel, but reload() can be called again.
bool host_session::reload(std::string& error, session_state* ended) {
  stop();
  monitor_.reset();
  {
    const module_call call(*this, "unloading the module");
    library_.reset();
  }
  // Taken before reload_ is overwritten and while no library is loaded: the counts are those of
  // the ended panel, the module version is empty.
  if (ended != nullptr) {
    *ended = state();
  }
  // A failed try counts too. From now on state() takes the module version from here, not from
  // firstVersion_.
  reload_ = module_reload_state{reload_.count + 1, false, {}, {}};
  {
    const module_call call(*this, "loading the module");
    library_ = module_library::open(modulePath_, error);
  }
  newMonitor();  // the new module's script
  // Makes start() use the monitor just made instead of replacing it.
  started_ = false;
  if (!library_) {
    return reloadFailed(error);
  }
  reload_.version = describeModuleVersion(library_->version());
  if (!start(error)) {
    return reloadFailed(error);
  }
  reload_.loaded = true;
  host_->note("module reloaded: " + modulePath_ + ", " + reload_.version);
  changed();
  return true;
}

// The seen count and the flag belong to one monitor's list. Carried over, they would make the new
// panel's first violations pass as already told.
void host_session::newMonitor() {
  monitor_ = std::make_unique<contract_monitor>(*host_);
  violationsSeen_ = 0;
  toldTooMany_ = false;
}

// Keeps the reason twice: in reload_ for state(), and in noModuleWhy_ for the refusals of start()
// and deliverable(), until a panel is created again.
bool host_session::reloadFailed(const std::string& error) {
  reload_.error = error;
  noModuleWhy_ = "the module did not reload: " + error;
  host_->warn("host", "module not reloaded: " + error + "; there is no panel until it reloads");
  changed();
  return false;
}

// Does nothing without a live panel, so a second call, or the destructor after a stop, is harmless
// to the version and the queues.
void host_session::stop() {
  if (!alive()) {
    return;
  }
  host_->setCause("stop");
  {
    const module_call call(*this, "the destructor");
    monitor_->destroy();
  }
  collectViolations();
  host_->takePending();  // owed to a panel that is gone
  host_->takeDropped();
  changed();
}

// A failed reload is the reason given first, then a panel that was started and has ended, then one
// not yet started.
bool host_session::deliverable(std::string& error) const {
  if (!alive()) {
    error = !noModuleWhy_.empty() ? "there is no panel: " + noModuleWhy_
            : started_            ? "the panel was stopped"
                                  : "the panel is not running";
    return false;
  }
  return true;
}

// Needs a live panel, which callers check beforehand. The cause is set ahead of the call so that
// what the panel does in it can be put down to this event.
void host_session::notify(void* data, int code, const std::string& event, std::string* answer) {
  host_->setCause(event);
  {
    const module_call call(*this, "notify (" + event + ")");
    monitor_->notify(data, code, event, answer);
  }
  collectViolations();
}

void host_session::deliverPending() {
  deliverRound();
  // Once for the round, however many calls overflowed the queue.
  const std::size_t dropped = host_->takeDropped();
  if (dropped > 0) {
    host_->warn("host", std::to_string(dropped) + " revertives dropped: more than " +
                            std::to_string(simulated_host::kMaxPending) + " were owed at once");
  }
}

// Revertives caused during a batch wait in the host for the next pass, so they arrive after the
// ones already owed. The count runs over all batches: a panel that answers each revertive with a
// command causing another is cut off at number 100001, which is not delivered.
void host_session::deliverRound() {
  std::size_t delivered = 0;
  while (alive() && host_->hasPending()) {
    const std::deque<pending_revertive> batch = host_->takePending();
    // A poll's burst is noted once; single revertives each.
    if (batch.size() > 4) {
      host_->note(std::to_string(batch.size()) + " revertives of device " +
                  std::to_string(batch.front().device) + " (destinations " +
                  std::to_string(batch.front().index) + " to " +
                  std::to_string(batch.back().index) + ")");
    }
    for (const pending_revertive& p : batch) {
      // The notification before may have ended the panel.
      if (!alive()) {
        break;
      }
      if (++delivered > kMaxRevertivesPerRound) {
        host_->warn("host", "more than " + std::to_string(kMaxRevertivesPerRound) +
                                " revertives in a row: the module does not settle; the rest "
                                "are dropped");
        host_->takePending();
        return;
      }
      const std::string event = "revertive " + std::to_string(p.device) + " " +
                                std::to_string(p.index) + " " + std::to_string(p.value);
      if (batch.size() <= 4) {
        host_->note(event + " \"" + p.text + "\"");
      }
      revertive_record record = makeRevertive(p.device, p.index, p.value, p.text);
      notify(&record, kEventRevertive, event, nullptr);
    }
  }
}

// violationsSeen_ is the index of the first violation not yet told, so each gives one warning
// however often this runs. If the monitor keeps 3 of 5, those three are told, followed by a single
// warning about the rest.
void host_session::collectViolations() {
  const std::vector<contract_violation>& all = monitor_->violations();
  for (; violationsSeen_ < all.size(); ++violationsSeen_) {
    const contract_violation& v = all[violationsSeen_];
    host_->warn("contract", v.rule + " (" + v.event + "): " + v.detail);
  }
  if (monitor_->violationCount() > all.size() && !toldTooMany_) {
    toldTooMany_ = true;
    host_->warn("contract", "more violations than the checker keeps; only counted from here");
  }
}

// The version goes up first, so a listener that calls state() sees the new number.
void host_session::changed() {
  ++version_;
  if (onChange) {
    onChange();
  }
}

// Names are not looked up here; press() and choose() do that before they call it. The event and
// all it leads to end in one change.
bool host_session::controlEvent(const std::string& panel, const std::string& control,
                                const std::string& message, const std::string& cause,
                                std::string& error) {
  if (!deliverable(error)) {
    return false;
  }
  control_event_data event(panel, control, message);
  notify(event.record(), kEventControl, cause, nullptr);
  deliverPending();
  changed();
  return true;
}

bool host_session::choose(const std::string& list, int index, std::string& error) {
  if (!deliverable(error)) {
    return false;
  }
  control_state* c = host_->control(list);
  if (c == nullptr || c->kind != "list") {
    error = "the panel has no list " + detail::inQuotes(list);
    return false;
  }
  // On record before the panel's handler runs.
  host_->recordChoice(list, index);
  return controlEvent(host_->panel(), list, chooseMessage(index),
                      "choose " + list + " " + std::to_string(index), error);
}

bool host_session::press(const std::string& button, std::string& error) {
  if (!deliverable(error)) {
    return false;
  }
  control_state* c = host_->control(button);
  if (c == nullptr || c->kind != "button") {
    error = "the panel has no button " + detail::inQuotes(button);
    return false;
  }
  if (!c->enabled) {
    error = "the button " + detail::inQuotes(button) + " is disabled";
    return false;
  }
  return controlEvent(host_->panel(), button, pressMessage(), "press " + button, error);
}

// Goes straight to the panel, past the host's queue, so the simulated router has no say in it.
bool host_session::revertive(int device, int index, int value, const std::string& text,
                             std::string& error) {
  if (!deliverable(error)) {
    return false;
  }
  revertive_record record = makeRevertive(device, index, value, text);
  notify(&record, kEventRevertive,
         "revertive " + std::to_string(device) + " " + std::to_string(index) + " " +
             std::to_string(value),
         nullptr);
  deliverPending();
  changed();
  return true;
}

// Like reported(), this asks for no live panel: the router can change while nobody listens.
bool host_session::route(int device, int source, int destination, std::string& error) {
  if (!host_->routeAsOtherPanel(device, source, destination, error)) {
    return false;
  }
  routerChanged();
  return true;
}

bool host_session::reported(int device, int destination, int source, std::string& error) {
  if (!host_->reportCrosspoint(device, destination, source, error)) {
    return false;
  }
  routerChanged();
  return true;
}

void host_session::routerChanged() {
  // A panel hears of the change as revertives; without one they go nowhere.
  if (alive()) {
    deliverPending();
  } else {
    // Left in the queue, these would reach a panel started later.
    host_->takePending();
    host_->takeDropped();
  }
  changed();
}

// A missing reply and an empty one look the same to the caller: `answer` stays unset.
bool host_session::query(const std::string& text, std::optional<std::string>& answer,
                         std::string& error) {
  answer.reset();
  if (!deliverable(error)) {
    return false;
  }
  std::string reply;
  notify(const_cast<char*>(text.c_str()), kEventQuery, "query " + text, &reply);
  if (!reply.empty()) {
    answer = reply;
  }
  deliverPending();
  changed();
  return true;
}

// The recorded command count includes those issued while the resulting revertives were delivered:
// 40 before and 43 after gives 3.
bool host_session::tick(int id, std::string& error) {
  if (!deliverable(error)) {
    return false;
  }
  const std::uint64_t before = host_->commandCount();
  notify(numberAsData(id), kEventTimer, "tick " + std::to_string(id), nullptr);
  deliverPending();
  ticks_.add(tick_record{0, id, before, host_->commandCount() - before});
  changed();
  return true;
}

bool host_session::raw(int code, int number, std::string& error) {
  if (!deliverable(error)) {
    return false;
  }
  // With these codes `data` is followed as a pointer, so a number would be taken for an address.
  if (code == kEventRevertive || code == kEventControl || (code == kEventQuery && number != 0)) {
    error = "code " + std::to_string(code) +
            " carries a record or a text, not a number (use revertive, event or query)";
    return false;
  }
  // Code 6 carries a record the module does not read; give it one all the same. Code 3
  // with 0 is a query without a text.
  std::array<std::uint8_t, 64> record{};
  void* data = code == kEventRecord ? static_cast<void*>(record.data()) : numberAsData(number);
  const std::string event = "raw " + std::to_string(code) + " " + std::to_string(number);
  host_->setCause(event);
  {
    const module_call call(*this, "notify (" + event + ")");
    char* answer = monitor_->notifyRaw(data, code, event);
    // The text is the module's memory, so the module gets it back to release.
    if (code == kEventQuery && answer != nullptr) {
      monitor_->notifyRaw(answer, kEventReleaseAnswer, event + " (answer handed back)");
    }
  }
  collectViolations();
  deliverPending();
  changed();
  return true;
}

// Ticks each timer due by `untilMs`. The clock is not turned back when that time is already past.
void host_session::advanceTo(std::int64_t untilMs) {
  int id = 0;
  bool any = false;
  while (host_->takeDueTimer(untilMs, id)) {
    any = true;
    // The timer is used up all the same; the change is then reported at the end, as no tick() did
    // so.
    if (!alive()) {
      continue;
    }
    std::string error;
    tick(id, error);
  }
  if (untilMs > host_->now()) {
    host_->setNow(untilMs);
  }
  if (any) {
    changed();
  }
}

session_state host_session::state() const {
  session_state s;
  host_->fillState(s);
  s.version = version_;
  s.moduleAlive = alive();
  s.reload = reload_;
  s.startUp = startUp_;
  // Before any reload this is the first module's version, afterwards the reloaded one's, and empty
  // while no library is loaded.
  s.moduleVersion = library_ ? reload_.count == 0 ? firstVersion_ : reload_.version : "";
  s.ticks = ticks_.latest();
  s.tickCount = ticks_.count();
  return s;
}

}  // namespace panelhost
