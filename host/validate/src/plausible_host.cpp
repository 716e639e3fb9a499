#include "plausible_host.h"

#include <algorithm>
#include <cstring>

#include "panelhost/command_parser.h"
#include "panelhost/host_events.h"
#include "panelhost/simulated_host.h"

namespace panelhost {

namespace {

// What the host returns for commands whose reply the module does not read; it stays the
// host's, so one text serves them all.
char keptReply[] = "";
char panelShown[] = "1";

}  // namespace

plausible_host::plausible_host(const panel_profile& profile)
    : profile_(profile), controls_(profile.controls) {}

char* plausible_host::give(const std::string& text) {
  std::unique_ptr<char[]> reply(new char[text.size() + 1]);
  std::memcpy(reply.get(), text.c_str(), text.size() + 1);
  char* given = reply.get();
  replies_[given] = std::move(reply);
  return given;
}

char* plausible_host::textGet(const std::string& panel, const std::string& control,
                              const std::string& property) {
  if (!shown_ || panel != profile_.panel) {
    return nullptr;
  }
  for (const profile_control& c : controls_) {
    if (c.name == control) {
      return give(textGetAnswer(c.properties, property, c.enabled));
    }
  }
  return nullptr;
}

void plausible_host::recordChoice(const std::string& list, int index) {
  for (profile_control& c : controls_) {
    if (c.name == list) {
      panelhost::recordChoice(c.properties, index);
    }
  }
}

bool plausible_host::registered(int device, int index) const {
  return std::any_of(registrations_.begin(), registrations_.end(), [&](const registration& r) {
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
  taken.swap(owed_);
  return taken;
}

char* plausible_host::hostCommand(const char* text, int code) {
  if (code == kHostCommandRelease) {
    if (text != nullptr) {
      replies_.erase(text);
    }
    return nullptr;
  }
  if (code != kHostCommandExecute || text == nullptr) {
    return nullptr;
  }
  commands_.emplace_back(text);
  const parse_result parsed = parseCommand(text);
  if (!parsed.ok) {
    return keptReply;  // answered as every command whose reply the module does not read
  }
  const host_command& command = parsed.command;
  switch (command.kind) {
    case command_kind::device_lookup: {
      const device_config* device = profile_.router.byName(command.name);
      return device == nullptr ? nullptr : give(std::to_string(device->device));
    }
    case command_kind::name_lookup: {
      const std::string* name =
          namesKnown ? profile_.router.entryName(command.device, command.database, command.index)
                     : nullptr;
      return name == nullptr ? nullptr : give(*name);
    }
    case command_kind::list_controls:
      return give("");
    case command_kind::text_get:
      return textGet(command.panel, command.control, command.property);
    case command_kind::panel_show:
      shown_ = true;
      return panelShown;
    case command_kind::text_put:
      for (profile_control& c : controls_) {
        if (command.panel == profile_.panel && c.name == command.control &&
            command.property.size() + command.value.size() <= simulated_host::kMaxPropertyBytes &&
            (c.properties.size() < simulated_host::kMaxProperties ||
             c.properties.count(command.property) != 0)) {
          c.properties[command.property] = command.value;
        }
      }
      break;
    case command_kind::control_enable:
    case command_kind::control_disable:
      for (profile_control& c : controls_) {
        if (command.panel == profile_.panel && c.name == command.control) {
          c.enabled = command.kind == command_kind::control_enable;
        }
      }
      break;
    case command_kind::route:
      ++routesSent_;
      if (crosspoints_.size() < kMaxKept ||
          crosspoints_.count({command.device, command.last}) != 0) {
        crosspoints_[{command.device, command.last}] = command.first;
      }
      if (registered(command.device, command.last) && owed_.size() < kMaxKept) {
        owed_.push_back({command.device, command.last, command.first});
      }
      break;
    case command_kind::revertives_register:
      if (!command.add) {
        registrations_.erase(
            std::remove_if(registrations_.begin(), registrations_.end(),
                           [&](const registration& r) { return r.device == command.device; }),
            registrations_.end());
      }
      if (registrations_.size() < kMaxKept) {
        registrations_.push_back({command.device, command.first, command.last});
      }
      break;
    case command_kind::timer:
      timers_.erase(std::remove(timers_.begin(), timers_.end(), command.timerId), timers_.end());
      if (command.hasInterval && command.intervalMs > 0 && timers_.size() < kMaxKept) {
        timers_.push_back(command.timerId);
      }
      break;
    case command_kind::script_stopped:
      registrations_.clear();
      timers_.clear();
      break;
    case command_kind::revertives_poll:
      for (long long index = command.first;
           index <= command.last && index < static_cast<long long>(command.first) + kMaxPolled &&
           owed_.size() < kMaxKept;
           ++index) {
        const auto found = crosspoints_.find({command.device, static_cast<int>(index)});
        owed_.push_back({command.device, static_cast<int>(index),
                         found == crosspoints_.end() ? 1 : found->second});
      }
      break;
  }
  return keptReply;
}

}  // namespace panelhost
