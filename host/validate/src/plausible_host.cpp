/*
 * Answers the module's commands from a panel_profile and keeps the state they change for the
 * checks to query. hostCommand logs each text, parses it and runs the handler that commandRow
 * gives for its kind; the handler's optional answer then becomes a lent buffer, null or a fixed
 * text. Routes and polls queue revertives in owed_, which takeRevertives empties. Control text can
 * be read only after a panel show, and a lent reply stays in replies_ until the module releases
 * it.
 */
#include "plausible_host.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "panelhost/host_events.h"
#include "panelhost/simulated_host.h"

namespace panelhost {

namespace {

// What the host returns for commands whose reply the module does not read; it stays the
// host's, so one text serves them all.
char keptReply[] = "";
// Static storage that never enters replies_, so a release of this pointer erases nothing.
char panelShown[] = "1";

}  // namespace

// The controls are copied, so what the panel sets changes this host alone and the shared profile
// keeps the layout's values.
plausible_host::plausible_host(const panel_profile& profile)
    : profile_(profile), controls_(profile.controls) {}

// The buffer's address is its key, so a release needs nothing but the pointer. The extra byte
// carries the terminating zero.
char* plausible_host::give(const std::string& text) {
  std::unique_ptr<char[]> reply(new char[text.size() + 1]);
  std::memcpy(reply.get(), text.c_str(), text.size() + 1);
  // Taken before the move, which leaves `reply` null.
  char* given = reply.get();
  replies_[given] = std::move(reply);
  return given;
}

void plausible_host::recordChoice(const std::string& list, int index) {
  for (profile_control& c : controls_) {
    if (c.name == list) {
      // The qualifier is needed: inside this member, the plain name would find the member itself
      // and not the free function.
      panelhost::recordChoice(c.properties, index);
    }
  }
}

bool plausible_host::registered(int device, int index) const {
  return std::any_of(registrations_.begin(), registrations_.end(), [&](const registration& r) {
    // Both ends count: a registration of 1 to 4 covers 4 but not 5.
    return r.device == device && index >= r.first && index <= r.last;
  });
}

std::vector<std::pair<int, int>> plausible_host::registrations() const {
  std::vector<std::pair<int, int>> firsts;
  for (const registration& r : registrations_) {
    firsts.emplace_back(r.device, r.first);
  }
  return firsts;
}

std::vector<owed_revertive> plausible_host::takeRevertives() {
  std::vector<owed_revertive> taken;
  // The swap leaves owed_ empty, so each revertive is handed out once and there is room for
  // kMaxKept new ones.
  taken.swap(owed_);
  return taken;
}

const plausible_host::command_row& plausible_host::commandRow(command_kind kind) {
  // One row per kind, in the order of command_kind: a kind left out fails to compile.
  static constexpr std::array<command_row, kCommandKinds> rows = {{
      {command_kind::text_put, &plausible_host::textPut},
      {command_kind::text_get, &plausible_host::textGet},
      {command_kind::control_enable, &plausible_host::controlSwitch},
      {command_kind::control_disable, &plausible_host::controlSwitch},
      {command_kind::panel_show, &plausible_host::panelShow},
      {command_kind::list_controls, &plausible_host::listControls},
      {command_kind::device_lookup, &plausible_host::deviceLookup},
      {command_kind::route, &plausible_host::route},
      {command_kind::name_lookup, &plausible_host::nameLookup},
      {command_kind::revertives_register, &plausible_host::revertivesRegister},
      {command_kind::revertives_poll, &plausible_host::revertivesPoll},
      {command_kind::timer, &plausible_host::timerSet},
      {command_kind::script_stopped, &plausible_host::scriptStopped},
  }};
  static_assert(everyKindOnce(rows), "one handler row for each command kind, in kind order");
  // Indexes without a search, which is right only while the rows stand in kind order.
  return rows[kindIndex(kind)];
}

char* plausible_host::hostCommand(const char* text, int code) {
  if (code == kHostCommandRelease) {
    if (text != nullptr) {
      // Looks up by address, not by content; a pointer that was not lent is ignored. Erasing the
      // entry frees the buffer.
      replies_.erase(text);
    }
    return nullptr;
  }
  if (code != kHostCommandExecute || text == nullptr) {
    return nullptr;
  }
  // Logged before parsing, so commands() also holds texts that do not parse. Releases returned
  // earlier and are not in it.
  commands_.emplace_back(text);
  const parse_result parsed = parseCommand(text);
  if (!parsed.ok) {
    return keptReply;  // answered as every command whose reply the module does not read
  }
  const std::optional<std::string> answer =
      (this->*commandRow(parsed.command.kind).run)(parsed.command);
  if (commandForm(parsed.command.kind).lent) {
    return answer ? give(*answer) : nullptr;
  }
  // Here only the presence of an answer counts, not its text.
  return answer ? panelShown : keptReply;
}

std::optional<std::string> plausible_host::deviceLookup(const host_command& c) {
  const device_config* device = profile_.router.byName(c.name);
  if (device == nullptr) {
    return std::nullopt;
  }
  return std::to_string(device->device);
}

std::optional<std::string> plausible_host::nameLookup(const host_command& c) {
  // While names are unknown the router is not asked, so every index gives null.
  const std::string* name =
      namesKnown ? profile_.router.entryName(c.device, c.database, c.index) : nullptr;
  if (name == nullptr) {
    return std::nullopt;
  }
  return *name;
}

std::optional<std::string> plausible_host::listControls(const host_command&) {
  return std::string();
}

std::optional<std::string> plausible_host::textGet(const host_command& c) {
  // Nothing here resets shown_, so one panel show is enough for all later reads.
  if (!shown_ || c.panel != profile_.panel) {
    return std::nullopt;
  }
  for (const profile_control& control : controls_) {
    if (control.name == c.control) {
      return textGetAnswer(control.properties, c.property, control.enabled);
    }
  }
  return std::nullopt;
}

// PS's answer is the host's own "1" (the only command not read whose answer is not empty).
std::optional<std::string> plausible_host::panelShow(const host_command&) {
  shown_ = true;
  return std::string(panelShown);
}

std::optional<std::string> plausible_host::textPut(const host_command& c) {
  for (profile_control& control : controls_) {
    // A put that breaks a limit is dropped without a sign to the panel. A control that already
    // holds kMaxProperties can still change a property it has, since that adds no entry.
    if (c.panel == profile_.panel && control.name == c.control &&
        c.property.size() + c.value.size() <= simulated_host::kMaxPropertyBytes &&
        (control.properties.size() < simulated_host::kMaxProperties ||
         control.properties.count(c.property) != 0)) {
      control.properties[c.property] = c.value;
    }
  }
  return std::nullopt;
}

std::optional<std::string> plausible_host::controlSwitch(const host_command& c) {
  for (profile_control& control : controls_) {
    if (c.panel == profile_.panel && control.name == c.control) {
      // Both switch commands share this handler, so the kind decides the new state.
      control.enabled = c.kind == command_kind::control_enable;
    }
  }
  return std::nullopt;
}

std::optional<std::string> plausible_host::route(const host_command& c) {
  ++routesSent_;
  // For a route, `first` is the source and `last` the destination: 3 and 7 store source 3 under
  // (device, 7). When the map is full, a destination already in it is still updated. The
  // crosspoint is kept even if unregistered, so that a later poll can report it.
  if (crosspoints_.size() < kMaxKept || crosspoints_.count({c.device, c.last}) != 0) {
    crosspoints_[{c.device, c.last}] = c.first;
  }
  if (registered(c.device, c.last) && owed_.size() < kMaxKept) {
    owed_.push_back({c.device, c.last, c.first});
  }
  return std::nullopt;
}

std::optional<std::string> plausible_host::revertivesRegister(const host_command& c) {
  // Without `add`, the new range replaces all earlier ones of the same device. Erasing comes
  // before the size test, so the freed places can be used at once.
  if (!c.add) {
    registrations_.erase(
        std::remove_if(registrations_.begin(), registrations_.end(),
                       [&](const registration& r) { return r.device == c.device; }),
        registrations_.end());
  }
  if (registrations_.size() < kMaxKept) {
    registrations_.push_back({c.device, c.first, c.last});
  }
  return std::nullopt;
}

std::optional<std::string> plausible_host::revertivesPoll(const host_command& c) {
  // Counts in long long so that a `last` at the top of int cannot overflow the index. A poll of 1
  // to 100 answers 1 to 16, and fewer if owed_ fills up first.
  for (long long index = c.first;
       index <= c.last && index < static_cast<long long>(c.first) + kMaxPolled &&
       owed_.size() < kMaxKept;
       ++index) {
    const auto found = crosspoints_.find({c.device, static_cast<int>(index)});
    // A destination that has had no route recorded reports source 1.
    owed_.push_back(
        {c.device, static_cast<int>(index), found == crosspoints_.end() ? 1 : found->second});
  }
  return std::nullopt;
}

std::optional<std::string> plausible_host::timerSet(const host_command& c) {
  // Removing the id first keeps it in the list at most once when a timer is set again. Without a
  // positive interval the command ends here as a stop.
  timers_.erase(std::remove(timers_.begin(), timers_.end(), c.timerId), timers_.end());
  if (c.hasInterval && c.intervalMs > 0 && timers_.size() < kMaxKept) {
    timers_.push_back(c.timerId);
  }
  return std::nullopt;
}

std::optional<std::string> plausible_host::scriptStopped(const host_command&) {
  // Crosspoints, control values and revertives already owed stay as they are.
  registrations_.clear();
  timers_.clear();
  return std::nullopt;
}

}  // namespace panelhost
