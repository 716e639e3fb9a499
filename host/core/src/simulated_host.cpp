/*
 * Acts as the host side of a panel module's command interface, simulated in memory. A command text
 * enters through hostCommand, is parsed in execute, goes to the handler its kind selects, and the
 * handler's answer, if it has one, becomes a reply pointer. Handlers share the shown layout's
 * controls, the router configuration, the timers and the revertive registrations. Route changes
 * and polls fill a bounded queue that the driver of the simulation empties with takePending, while
 * takeDueTimer moves the simulated clock. Bad input ends in a recorded warning or an error text,
 * and fillState copies the current state out for display.
 */
#include "panelhost/simulated_host.h"

#include <array>
#include <cstring>
#include <utility>

#include "panelhost/host_events.h"
#include "panelhost/text_rules.h"

namespace panelhost {

namespace {

// What PS answers on success; the module only tests it against null.
constexpr const char kShown[] = "OK";

}  // namespace

// Clips only what goes into the history. Commands are executed from the full text, so a long
// command still works although its record is cut.
std::string session_state::kept(std::string_view text) {
  return detail::clipped(text, kTextKept);
}

// initial_ copies the member config_, because the parameter has been moved from by then. This
// needs config_ to be declared before initial_ in the class, since members are initialized in
// declaration order.
simulated_host::simulated_host(router_config config)
    : config_(std::move(config)), initial_(config_) {}

void simulated_host::note(const std::string& text) {
  host_event e;
  e.text = session_state::kept(text);
  events_.add(std::move(e));
}

simulated_host::~simulated_host() = default;

void simulated_host::keepAllHistory() {
  commands_.keepAll();
  warnings_.keepAll();
  events_.keepAll();
}

void simulated_host::warn(const std::string& source, const std::string& text) {
  host_warning w;
  w.source = source;
  w.text = session_state::kept(text);
  // The callback gets the stored warning, clipped text included, and runs once the warning is
  // already in the history.
  const host_warning& added = warnings_.add(std::move(w));
  if (onWarning) {
    onWarning(added);
  }
}

// One entry point for two actions, chosen by `code`: releasing an earlier reply or executing a
// command. Releasing returns null and leaves no command record, and neither does an unexpected
// code or a null text; those leave a warning instead.
char* simulated_host::hostCommand(const char* text, int code) {
  if (code == kHostCommandRelease) {
    if (text == nullptr) {
      return nullptr;
    }
    const auto found = replies_.find(text);
    if (found == replies_.end()) {
      warn("host", "a reply handed back that this host never gave (or gave back already)");
    } else {
      // The map entry owns the buffer, so erasing it frees the reply. The pointer must not be used
      // after this.
      replies_.erase(found);
    }
    return nullptr;
  }
  if (code != kHostCommandExecute) {
    warn("host", "hostCommand with code " + std::to_string(code) + " (expected 0 or 5)");
    return nullptr;
  }
  if (text == nullptr) {
    warn("host", "a null command text");
    return nullptr;
  }
  // Executed as sent; recorded as history keeps texts (the warnings it causes come after it).
  command_record record;
  record.text = session_state::kept(text);
  record.cause = cause_;
  // Only hostCommand adds commands, so `done` stays the newest while the command runs.
  command_record& done = commands_.start(std::move(record));
  // The record is started before this call and finished after it, so warnings raised by the
  // handler fall between the two. A null result leaves the record marked as not replied.
  char* result = execute(text);
  if (result != nullptr) {
    done.replied = true;
    done.reply = session_state::kept(result);
  }
  const command_record& recorded = commands_.finish();
  // Called after finish(), so the observer sees the record with its reply filled in.
  if (onCommand) {
    onCommand(recorded);
  }
  return result;
}

// Turns an answer into the pointer the module receives. A lent reply gets a buffer of its own that
// lives until the module hands it back; the other kind stays in ownReplies_, where equal texts
// share one entry, so repeated answers do not add memory.
char* simulated_host::reply(const command_form& form, const std::string& text) {
  // A reply the module never hands back must stay valid after this call, so it is kept.
  if (!form.lent) {
    // The module must only read through this pointer: the characters belong to an element of a
    // set, and changing them would change its key.
    return const_cast<char*>(ownReplies_.insert(text).first->c_str());
  }
  // One byte more than the text, for the terminating NUL that the memcpy copies along: "OK" takes
  // 3 bytes.
  auto buffer = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  // The address has to be taken before the buffer is moved into the map, since the moved-from
  // pointer is null.
  char* out = buffer.get();
  replies_.emplace(out, std::move(buffer));
  return out;
}

// Shared gate for commands that address one control. It tests in turn that a layout is shown, that
// the panel matches and that the control exists, and warns about the first failure only. On
// success `out` points into controls_, so it must not be kept past the next showLayout, which
// empties that container.
bool simulated_host::checkControl(const char* code, const std::string& panel,
                                  const std::string& name, control_state*& out) {
  out = nullptr;
  if (!shown_) {
    warn("host", std::string(code) + " before any layout was shown (control " +
                     detail::inQuotes(name) + ")");
    return false;
  }
  if (panel != panel_) {
    warn("host", std::string(code) + " names panel " + detail::inQuotes(panel) +
                     ", but the layout is shown in " + detail::inQuotes(panel_));
    return false;
  }
  out = control(name);
  if (out == nullptr) {
    warn("host", std::string(code) + " names no control of the layout: " + detail::inQuotes(name));
    return false;
  }
  return true;
}

// Returns the first match, so if two controls share a name the later one cannot be reached by
// name.
control_state* simulated_host::control(const std::string& name) {
  for (control_state& c : controls_) {
    if (c.name == name) {
      return &c;
    }
  }
  return nullptr;
}

void simulated_host::recordChoice(const std::string& list, int index) {
  control_state* c = control(list);
  if (c != nullptr) {
    // The qualification is needed: inside the class, plain recordChoice would find this member
    // function and not the free function of the same name.
    panelhost::recordChoice(c->properties, index);
  }
}

// Replaces the layout and builds every control anew, so properties and enabled flags set on the
// previous layout are lost even when the same file is shown again. It leaves panel_ alone;
// panelShow sets that first.
void simulated_host::showLayout(const std::string& path, const panel_layout& layout) {
  layout_ = layout;
  layoutPath_ = path;
  controls_.clear();
  for (const layout_control& lc : layout.controls) {
    control_state c{lc, {}};
    if (lc.kind == "list") {
      const device_config* d = config_.byName(lc.device);
      if (d == nullptr) {
        warn("host", path + ": list " + detail::inQuotes(lc.name) + " names device " +
                         detail::inQuotes(lc.device) +
                         ", which the router configuration does not hold");
      } else if (const std::vector<std::string>* names = d->names(lc.database)) {
        // The list gets its own copy of the names, which is why setName has to update filled lists
        // as well as the configuration.
        c.items = *names;
      } else {
        warn("host", path + ": list " + detail::inQuotes(lc.name) + " names database " +
                         std::to_string(lc.database) + " of " + detail::inQuotes(lc.device) +
                         ", which has only 0 (sources) and 1 (destinations)");
      }
    }
    // A list whose device or database was not found is still added, just without items, so later
    // commands can address it.
    controls_.push_back(c);
  }
  shown_ = true;
}

const simulated_host::command_row& simulated_host::commandRow(command_kind kind) {
  // One row per kind, in the order of command_kind: a kind left out fails to compile.
  static constexpr std::array<command_row, kCommandKinds> rows = {{
      {command_kind::text_put, &simulated_host::textPut},
      {command_kind::text_get, &simulated_host::textGet},
      {command_kind::control_enable, &simulated_host::controlSwitch},
      {command_kind::control_disable, &simulated_host::controlSwitch},
      {command_kind::panel_show, &simulated_host::panelShow},
      {command_kind::list_controls, &simulated_host::listControls},
      {command_kind::device_lookup, &simulated_host::deviceLookup},
      {command_kind::route, &simulated_host::route},
      {command_kind::name_lookup, &simulated_host::nameLookup},
      {command_kind::revertives_register, &simulated_host::revertivesRegister},
      {command_kind::revertives_poll, &simulated_host::revertivesPoll},
      {command_kind::timer, &simulated_host::timerSet},
      {command_kind::script_stopped, &simulated_host::scriptStopped},
  }};
  static_assert(everyKindOnce(rows), "one handler row for each command kind, in kind order");
  // Plain indexing works only because the assertion above ties each row's position to its kind.
  // Both control switch kinds share one handler, which tells them apart by c.kind.
  return rows[kindIndex(kind)];
}

char* simulated_host::execute(const char* text) {
  const parse_result parsed = parseCommand(text);
  if (!parsed.ok) {
    warn("host", "malformed command " + detail::inQuotes(text) + ": " + parsed.error);
    return nullptr;
  }
  const command_form& form = commandForm(parsed.command.kind);
  const std::optional<std::string> answer =
      (this->*commandRow(parsed.command.kind).run)(form.word, parsed.command);
  // An absent answer gives a null pointer, but an answer holding an empty text still gives a valid
  // pointer to "".
  return answer ? reply(form, *answer) : nullptr;
}

std::optional<std::string> simulated_host::textPut(const char* word, const host_command& c) {
  control_state* target = nullptr;
  if (!checkControl(word, c.panel, c.control, target)) {
    return std::nullopt;
  }
  // Property name and value count together: a 10-byte name with a 20-byte value uses 30 bytes of
  // the limit.
  if (c.property.size() + c.value.size() > kMaxPropertyBytes) {
    warn("host", std::string(word) +
                     " refused: " + std::to_string(c.property.size() + c.value.size()) +
                     " bytes of property and value on " + detail::inQuotes(c.control) +
                     " (at most " + std::to_string(kMaxPropertyBytes) + ")");
    return std::nullopt;
  }
  // The limit on the number of properties applies to new names only. A control that is already
  // full can still have an existing property overwritten.
  if (target->properties.size() >= kMaxProperties && target->properties.count(c.property) == 0) {
    warn("host", std::string(word) + " refused: " + detail::inQuotes(c.control) + " has " +
                     std::to_string(kMaxProperties) + " properties already; no new one " +
                     detail::inQuotes(c.property));
    return std::nullopt;
  }
  // This check and the one on "select" only warn; the value is stored all the same.
  if (c.property == "statesheet" && !layout_.hasStatesheet(c.value)) {
    warn("host", std::string(word) + " sets statesheet " + detail::inQuotes(c.value) + " on " +
                     detail::inQuotes(c.control) + ", which the layout does not define");
  }
  if (c.property == "select" && target->kind != "list") {
    warn("host", std::string(word) + " sets \"select\" on " + detail::inQuotes(c.control) +
                     ", which is not a list");
  }
  target->properties[c.property] = c.value;
  return std::nullopt;
}

std::optional<std::string> simulated_host::textGet(const char* word, const host_command& c) {
  control_state* target = nullptr;
  if (!checkControl(word, c.panel, c.control, target)) {
    return std::nullopt;
  }
  return textGetAnswer(target->properties, c.property, target->enabled);
}

std::optional<std::string> simulated_host::controlSwitch(const char* word, const host_command& c) {
  control_state* target = nullptr;
  if (checkControl(word, c.panel, c.control, target)) {
    target->enabled = c.kind == command_kind::control_enable;
  }
  return std::nullopt;
}

std::optional<std::string> simulated_host::panelShow(const char* word, const host_command& c) {
  // The file is read before anything changes, so a layout that cannot be read leaves the previous
  // panel and its controls in place.
  const layout_result layout = readLayoutFile(c.path);
  if (!layout.ok) {
    warn("host", std::string(word) + " cannot show the layout: " + layout.error);
    return std::nullopt;
  }
  panel_ = c.panel;
  showLayout(c.path, layout.layout);
  return kShown;
}

std::optional<std::string> simulated_host::listControls(const char* word, const host_command& c) {
  if (!shown_ || c.panel != panel_) {
    warn("host", std::string(word) + " names panel " + detail::inQuotes(c.panel) +
                     ", which shows no layout");
    return std::nullopt;
  }
  std::string names;
  for (const control_state& ctl : controls_) {
    // The selector is a prefix: "src" picks "src1" and "src2" and gives "src1,src2", while a
    // control named "sr" does not match. An empty selector picks every control.
    if (ctl.name.compare(0, c.selector.size(), c.selector) == 0) {
      names += (names.empty() ? "" : ",") + ctl.name;
    }
  }
  // No match answers null: the module then has an empty list.
  if (names.empty()) {
    return std::nullopt;
  }
  return names;
}

std::optional<std::string> simulated_host::deviceLookup(const char*, const host_command& c) {
  const device_config* d = config_.byName(c.name);
  if (d == nullptr) {
    // An unknown name is an ordinary null answer here, without a warning; nameLookup does the same
    // for an entry it cannot find.
    return std::nullopt;
  }
  return std::to_string(d->device);
}

// Handles a crosspoint request, with the source in c.first and the destination in c.last. If a
// request function is set for the device, the request goes there and the crosspoint table is not
// touched here; a change made elsewhere comes in through reportCrosspoint. Otherwise the table is
// changed at once. The module gets null either way, and a refusal shows only as a warning.
std::optional<std::string> simulated_host::route(const char* word, const host_command& c) {
  std::string error;
  const device_config* d = config_.byNumber(c.device);
  if (d == nullptr) {
    warn("host", std::string(word) + " names device " + std::to_string(c.device) +
                     ", which the host does not know");
    return std::nullopt;
  }
  const auto outside = routeRequests_.find(c.device);
  if (outside != routeRequests_.end()) {
    // Checked here because this path bypasses routeAsOtherPanel and its range checks, so the
    // request function is called only with numbers inside the device's size.
    if (c.first < 1 || c.first > d->sources || c.last < 1 || c.last > d->destinations) {
      warn("host", std::string(word) + " refused: no crosspoint " + std::to_string(c.last) +
                       " <- " + std::to_string(c.first) + " on device " + std::to_string(c.device));
    } else if (!outside->second(c.first, c.last, error)) {
      warn("host", std::string(word) + " refused: " + error);
    }
    return std::nullopt;
  }
  if (!routeAsOtherPanel(c.device, c.first, c.last, error)) {
    warn("host", std::string(word) + " refused: " + error);
  }
  return std::nullopt;
}

std::optional<std::string> simulated_host::nameLookup(const char*, const host_command& c) {
  const std::string* name = config_.entryName(c.device, c.database, c.index);
  if (name == nullptr) {
    return std::nullopt;
  }
  return *name;
}

// Checks the device and range for both revertive commands; they use the result only as a yes or
// no. A range that is partly outside is refused whole, not trimmed: on a device with 8
// destinations, 3 to 9 gives null.
const device_config* simulated_host::revertiveRange(const char* word, const host_command& c) {
  const device_config* d = config_.byNumber(c.device);
  if (d == nullptr) {
    warn("host", std::string(word) + " names device " + std::to_string(c.device) +
                     ", which the host does not know");
    return nullptr;
  }
  if (c.first < 1 || c.last > d->destinations || c.first > c.last) {
    warn("host", std::string(word) + " range " + std::to_string(c.first) + " to " +
                     std::to_string(c.last) + " is not within destinations 1 to " +
                     std::to_string(d->destinations) + " of device " + std::to_string(c.device));
    return nullptr;
  }
  return d;
}

std::optional<std::string> simulated_host::revertivesRegister(const char* word,
                                                              const host_command& c) {
  if (revertiveRange(word, c) == nullptr) {
    return std::nullopt;
  }
  // Without `add`, the new range replaces the earlier ones of the same device and leaves other
  // devices alone. With device 1 at 1 to 4 and device 2 at 1 to 8, registering 5 to 6 on device 1
  // leaves device 2 as it was and device 1 at 5 to 6 only. A refused range returns earlier, so the
  // old registrations survive it.
  if (!c.add) {
    std::vector<registration> kept;
    for (const registration& r : registrations_) {
      if (r.device != c.device) {
        kept.push_back(r);
      }
    }
    registrations_ = kept;
  }
  registrations_.push_back({c.device, c.first, c.last});
  return std::nullopt;
}

std::optional<std::string> simulated_host::revertivesPoll(const char* word, const host_command& c) {
  if (revertiveRange(word, c) == nullptr) {
    return std::nullopt;
  }
  for (int dest = c.first; dest <= c.last; ++dest) {
    if (!queueRevertive(c.device, dest)) {
      // queueRevertive has already counted the destination that found the queue full, so only
      // those after it are added. For a poll of 1 to 10 that stops at 4, that is 1 there and 6
      // here, 7 in total.
      dropped_ += static_cast<std::size_t>(c.last - dest);
      break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> simulated_host::timerSet(const char* word, const host_command& c) {
  // A missing or zero interval cancels the timer, and cancelling one that is not set does nothing.
  // A negative interval only warns and leaves a running timer as it was.
  if (!c.hasInterval || c.intervalMs == 0) {
    timers_.erase(c.timerId);
  } else if (c.intervalMs < 0) {
    warn("host", std::string(word) + " " + std::to_string(c.timerId) +
                     " with a negative interval " + std::to_string(c.intervalMs));
  } else {
    // Setting a running timer again restarts it from the current simulated time: at 1000 ms an
    // interval of 250 makes it due at 1250. Stored intervals are therefore positive, which
    // takeDueTimer needs in order to advance.
    timers_[c.timerId] = timer{c.intervalMs, nowMs_ + c.intervalMs};
  }
  return std::nullopt;
}

std::optional<std::string> simulated_host::scriptStopped(const char*, const host_command&) {
  // Only timers and registrations end with the script. The layout, the crosspoints and revertives
  // already queued stay.
  timers_.clear();
  registrations_.clear();
  return std::nullopt;
}

bool simulated_host::registered(int device, int destination) const {
  for (const registration& r : registrations_) {
    // Ranges include both ends. The first hit decides, so overlapping registrations still lead to
    // one revertive per change.
    if (r.device == device && destination >= r.first && destination <= r.last) {
      return true;
    }
  }
  return false;
}

// Queues the present source of a destination. False means only that the queue is full; a device or
// destination that does not exist returns true with nothing queued, so a poll does not stop on it.
bool simulated_host::queueRevertive(int device, int destination) {
  const device_config* d = config_.byNumber(device);
  if (d == nullptr || destination < 1 || destination > d->destinations) {
    return true;
  }
  if (pending_.size() >= kMaxPending) {
    ++dropped_;
    return false;
  }
  pending_revertive r;
  r.device = device;
  r.index = destination;
  r.value = d->crosspoints[static_cast<std::size_t>(destination - 1)];
  // A crosspoint value outside the source range, such as one with no source set, is still
  // reported, but without a source name.
  if (r.value >= 1 && r.value <= d->sources) {
    r.text = d->sourceNames[static_cast<std::size_t>(r.value - 1)];
  }
  pending_.push_back(r);
  return true;
}

std::deque<pending_revertive> simulated_host::takePending() {
  std::deque<pending_revertive> out;
  // Swapping leaves an empty queue behind, so revertives caused while the caller works through the
  // batch go into the next one and have the full room again.
  out.swap(pending_);
  return out;
}

std::size_t simulated_host::takeDropped() {
  // Reads and resets in one step, so each drop is reported to the caller once.
  return std::exchange(dropped_, 0);
}

bool simulated_host::routeAsOtherPanel(int device, int source, int destination,
                                       std::string& error) {
  device_config* d = config_.byNumber(device);
  if (d == nullptr) {
    error = "no device " + std::to_string(device);
    return false;
  }
  if (source < 1 || source > d->sources) {
    error = "source " + std::to_string(source) + " is not within 1 to " +
            std::to_string(d->sources) + " of device " + std::to_string(device);
    return false;
  }
  if (destination < 1 || destination > d->destinations) {
    error = "destination " + std::to_string(destination) + " is not within 1 to " +
            std::to_string(d->destinations) + " of device " + std::to_string(device);
    return false;
  }
  // Must come before queueRevertive, which reads the source back from this table. Routing the
  // source that is already set queues a revertive too, as the old value is not compared.
  d->crosspoints[static_cast<std::size_t>(destination - 1)] = source;
  if (registered(device, destination)) {
    queueRevertive(device, destination);
  }
  return true;
}

void simulated_host::setRouteRequest(int device, route_request request) {
  // An empty function removes the entry, and the device goes back to having its crosspoints
  // changed directly by route.
  if (request) {
    routeRequests_[device] = std::move(request);
  } else {
    routeRequests_.erase(device);
  }
}

bool simulated_host::reportCrosspoint(int device, int destination, int source, std::string& error) {
  if (!setCrosspoint(device, destination, source, error)) {
    return false;
  }
  // This is what sets it apart from setCrosspoint, which changes the table without telling the
  // module. The revertive is queued only after the change was accepted.
  if (registered(device, destination)) {
    queueRevertive(device, destination);
  }
  return true;
}

void simulated_host::setLink(int device, std::string state, std::string target) {
  links_.set(device, std::move(state), std::move(target));
}

bool simulated_host::setCrosspoint(int device, int destination, int source, std::string& error) {
  return config_.setCrosspoint(device, destination, source, error);
}

bool simulated_host::setName(int device, int database, int index, const std::string& name,
                             std::string& error) {
  if (!config_.rename(device, database, index, name, error)) {
    return false;
  }
  // Lists already filled from that database show the new name.
  const std::string& deviceName = config_.byNumber(device)->name;
  for (control_state& c : controls_) {
    // Controls refer to their device by name, not number, hence the lookup above. Indexes count
    // from 1, so renaming entry 3 changes items[2]; a list with fewer items is left alone.
    if (c.kind == "list" && c.device == deviceName && c.database == database &&
        static_cast<std::size_t>(index) <= c.items.size()) {
      c.items[static_cast<std::size_t>(index - 1)] = name;
    }
  }
  return true;
}

// Holds no value when no timer is set, so the caller can tell that from a timer due at 0.
std::optional<std::int64_t> simulated_host::nextDue() const {
  std::optional<std::int64_t> due;
  for (const auto& [id, t] : timers_) {
    if (!due || t.dueMs < *due) {
      due = t.dueMs;
    }
  }
  return due;
}

// Takes one due timer per call, the earliest first, so a caller can repeat it until it returns
// false. With one timer of 40 ms set at 0 and `until` at 100, it fires at 40 and at 80; the next
// due time, 120, ends the loop with the clock at 80.
bool simulated_host::takeDueTimer(std::int64_t until, int& id) {
  auto best = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.dueMs <= until &&
        (best == timers_.end() || it->second.dueMs < best->second.dueMs)) {
      best = it;
    }
  }
  if (best == timers_.end()) {
    return false;
  }
  id = best->first;
  // The clock is moved only forward, and to the timer's due time, not to `until`, so commands sent
  // from the timer's handling see the time at which it fired.
  if (best->second.dueMs > nowMs_) {
    nowMs_ = best->second.dueMs;
  }
  // Counts from the old due time and not from the clock, so late handling does not shift the
  // rhythm: due at 100 with an interval of 50 gives 150 even if the clock already reads 120.
  best->second.dueMs += best->second.intervalMs;
  return true;
}

int simulated_host::timerInterval(int id) const {
  const auto found = timers_.find(id);
  // -1 cannot be mistaken for an interval, as timerSet stores positive ones only.
  return found == timers_.end() ? -1 : found->second.intervalMs;
}

// Fills a state object that may have been used before: the router and timer lists are cleared
// because they are built by appending, while the other fields are simply assigned.
void simulated_host::fillState(session_state& state) const {
  // The panel name stays empty until a layout has been shown.
  state.panel = shown_ ? panel_ : std::string();
  state.layoutPath = layoutPath_;
  state.title = layout_.title;
  state.width = layout_.width;
  state.height = layout_.height;
  state.controls = controls_;
  state.statesheets = layout_.statesheets;
  state.routers.clear();
  for (const device_config& d : config_.devices) {
    const router_link link = links_.of(d.device);
    state.routers.push_back(router_state{d, link.state, link.target});
  }
  state.timers.clear();
  for (const auto& [id, t] : timers_) {
    state.timers.push_back({id, t.intervalMs});
  }
  state.nowMs = nowMs_;
  state.commands = commands_.latest();
  state.commandCount = commands_.count();
  state.warnings = warnings_.latest();
  state.warningCount = warnings_.count();
  state.events = events_.latest();
  state.eventCount = events_.count();
}

}  // namespace panelhost
