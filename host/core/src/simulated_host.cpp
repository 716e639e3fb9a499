#include "panelhost/simulated_host.h"

#include <cstring>
#include <utility>

#include "panelhost/command_parser.h"
#include "panelhost/text_rules.h"

namespace panelhost {

// What PS answers on success; the module only tests it and never hands it back.
const char simulated_host::kShown[] = "OK";

namespace {

// What one entry of history holds, for its bound in bytes.
std::size_t bytesOf(const command_record& c) {
  return sizeof c + c.text.size() + c.reply.size() + c.cause.size();
}
std::size_t bytesOf(const host_warning& w) {
  return sizeof w + w.source.size() + w.text.size();
}
std::size_t bytesOf(const host_event& e) {
  return sizeof e + e.text.size();
}

template <typename Entry>
void keepLatest(std::deque<Entry>& entries, std::size_t& bytes, std::size_t most,
                std::size_t mostBytes, bool keepAll) {
  // The newest entry stays whatever its size: it is never more than a few kept texts.
  while (!keepAll && entries.size() > 1 && (entries.size() > most || bytes > mostBytes)) {
    bytes -= bytesOf(entries.front());
    entries.pop_front();
  }
}

template <typename Entry>
std::vector<Entry> latest(const std::deque<Entry>& entries, std::size_t most) {
  const std::size_t from = entries.size() > most ? entries.size() - most : 0;
  return std::vector<Entry>(entries.begin() + static_cast<std::ptrdiff_t>(from), entries.end());
}

}  // namespace

std::string session_state::kept(const std::string& text) {
  return detail::clipped(text, kTextKept);
}

simulated_host::simulated_host(router_config config)
    : config_(std::move(config)), initial_(config_) {}

void simulated_host::note(const std::string& text) {
  host_event e;
  e.sequence = ++eventCount_;
  e.text = session_state::kept(text);
  eventBytes_ += bytesOf(e);
  events_.push_back(std::move(e));
  keepLatest(events_, eventBytes_, session_state::kEventsKept, session_state::kEventBytesKept,
             keepAll_);
}

simulated_host::~simulated_host() = default;

void simulated_host::warn(const std::string& source, const std::string& text) {
  host_warning w;
  w.sequence = ++warningCount_;
  w.source = source;
  w.text = session_state::kept(text);
  warningBytes_ += bytesOf(w);
  warnings_.push_back(std::move(w));
  keepLatest(warnings_, warningBytes_, session_state::kWarningsKept,
             session_state::kWarningBytesKept, keepAll_);
  if (onWarning)
    onWarning(warnings_.back());
}

char* simulated_host::hostCommand(const char* text, int code) {
  if (code == kHostCommandRelease) {
    if (text == nullptr)
      return nullptr;
    const auto found = replies_.find(text);
    if (found == replies_.end()) {
      warn("host", "a reply handed back that this host never gave (or gave back already)");
    } else {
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
  const std::string sent(text);
  command_record record;
  record.sequence = ++commandCount_;
  record.text = session_state::kept(sent);
  record.cause = session_state::kept(cause_);
  commandBytes_ += bytesOf(record);
  commands_.push_back(std::move(record));
  char* result = execute(sent);
  command_record& done = commands_.back();  // execute() records no command
  if (result != nullptr) {
    done.replied = true;
    done.reply = session_state::kept(result);
    commandBytes_ += done.reply.size();
  }
  keepLatest(commands_, commandBytes_, session_state::kCommandsKept,
             session_state::kCommandBytesKept, keepAll_);
  if (onCommand)
    onCommand(commands_.back());
  return result;
}

char* simulated_host::answer(const std::string& text) {
  auto buffer = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  char* out = buffer.get();
  replies_.emplace(out, std::move(buffer));
  return out;
}

bool simulated_host::checkControl(const char* code, const std::string& panel,
                                  const std::string& name, control_state*& out) {
  out = nullptr;
  if (!shown_) {
    warn("host", std::string(code) + " before any layout was shown (control '" + name + "')");
    return false;
  }
  if (panel != panel_) {
    warn("host", std::string(code) + " names panel '" + panel + "', but the layout is shown in '" +
                     panel_ + "'");
    return false;
  }
  out = control(name);
  if (out == nullptr) {
    warn("host", std::string(code) + " names no control of the layout: '" + name + "'");
    return false;
  }
  return true;
}

control_state* simulated_host::control(const std::string& name) {
  for (control_state& c : controls_) {
    if (c.name == name)
      return &c;
  }
  return nullptr;
}

void simulated_host::recordChoice(const std::string& list, int index) {
  control_state* c = control(list);
  if (c != nullptr)
    c->properties["select"] = std::to_string(index);
}

void simulated_host::showLayout(const std::string& path, const panel_layout& layout) {
  layout_ = layout;
  layoutPath_ = path;
  controls_.clear();
  for (const layout_control& lc : layout.controls) {
    control_state c{lc, {}};
    if (lc.kind == "list") {
      const device_config* d = config_.byName(lc.device);
      if (d == nullptr) {
        warn("host", path + ": list '" + lc.name + "' names device '" + lc.device +
                         "', which the router configuration does not hold");
      } else if (const std::vector<std::string>* names = d->names(lc.database)) {
        c.items = *names;
      } else {
        warn("host", path + ": list '" + lc.name + "' names database " +
                         std::to_string(lc.database) + " of '" + lc.device +
                         "', which has only 0 (sources) and 1 (destinations)");
      }
    }
    controls_.push_back(c);
  }
  shown_ = true;
}

char* simulated_host::execute(const std::string& text) {
  const parse_result parsed = parseCommand(text.c_str());
  if (!parsed.ok) {
    warn("host", "malformed command " + detail::inQuotes(text) + ": " + parsed.error);
    return nullptr;
  }
  const host_command& c = parsed.command;
  control_state* target = nullptr;
  switch (c.kind) {
    case command_kind::text_put: {
      if (!checkControl("TP", c.panel, c.control, target))
        return nullptr;
      if (c.property.size() + c.value.size() > kMaxPropertyBytes) {
        warn("host", "TP refused: " + std::to_string(c.property.size() + c.value.size()) +
                         " bytes of property and value on '" + c.control + "' (at most " +
                         std::to_string(kMaxPropertyBytes) + ")");
        return nullptr;
      }
      if (target->properties.size() >= kMaxProperties &&
          target->properties.count(c.property) == 0) {
        warn("host", "TP refused: '" + c.control + "' has " + std::to_string(kMaxProperties) +
                         " properties already; no new one " + detail::inQuotes(c.property));
        return nullptr;
      }
      if (c.property == "statesheet" && !layout_.hasStatesheet(c.value)) {
        warn("host", "TP sets statesheet '" + c.value + "' on '" + c.control +
                         "', which the layout does not define");
      }
      if (c.property == "select" && target->kind != "list") {
        warn("host", "TP sets 'select' on '" + c.control + "', which is not a list");
      }
      target->properties[c.property] = c.value;
      return nullptr;
    }
    case command_kind::text_get: {
      if (!checkControl("TG", c.panel, c.control, target))
        return nullptr;
      if (c.property == "all") {
        std::string all;
        for (const auto& [key, value] : target->properties) {
          all += (all.empty() ? "" : ",") + key + "=" + value;
        }
        return answer(all);
      }
      if (c.property == "enabled")
        return answer(std::string("enabled=") + (target->enabled ? "1" : "0"));
      const auto found = target->properties.find(c.property);
      return answer(c.property + "=" + (found != target->properties.end() ? found->second : ""));
    }
    case command_kind::control_enable:
    case command_kind::control_disable:
      if (!checkControl(c.kind == command_kind::control_enable ? "CE" : "CD", c.panel, c.control,
                        target)) {
        return nullptr;
      }
      target->enabled = c.kind == command_kind::control_enable;
      return nullptr;
    case command_kind::panel_show: {
      const layout_result layout = readLayoutFile(c.path);
      if (!layout.ok) {
        warn("host", "PS cannot show the layout: " + layout.error);
        return nullptr;
      }
      panel_ = c.panel;
      showLayout(c.path, layout.layout);
      return const_cast<char*>(kShown);
    }
    case command_kind::list_controls: {
      if (!shown_ || c.panel != panel_) {
        warn("host", "XI names panel '" + c.panel + "', which shows no layout");
        return nullptr;
      }
      std::string names;
      for (const control_state& ctl : controls_) {
        if (ctl.name.compare(0, c.selector.size(), c.selector) == 0) {
          names += (names.empty() ? "" : ",") + ctl.name;
        }
      }
      // No match answers null: the module then has an empty list.
      return names.empty() ? nullptr : answer(names);
    }
    case command_kind::device_lookup: {
      const device_config* d = config_.byName(c.name);
      if (d == nullptr)
        return nullptr;
      return answer(std::to_string(d->device));
    }
    case command_kind::route: {
      std::string error;
      device_config* d = config_.byNumber(c.device);
      if (d == nullptr) {
        warn("host",
             "RC names device " + std::to_string(c.device) + ", which the host does not know");
        return nullptr;
      }
      const auto outside = routeRequests_.find(c.device);
      if (outside != routeRequests_.end()) {
        if (c.first < 1 || c.first > d->sources || c.last < 1 || c.last > d->destinations) {
          warn("host", "RC refused: no crosspoint " + std::to_string(c.last) + " <- " +
                           std::to_string(c.first) + " on device " + std::to_string(c.device));
        } else if (!outside->second(c.first, c.last, error)) {
          warn("host", "RC refused: " + error);
        }
        return nullptr;
      }
      if (!routeAsOtherPanel(c.device, c.first, c.last, error))
        warn("host", "RC refused: " + error);
      return nullptr;
    }
    case command_kind::name_lookup: {
      const device_config* d = config_.byNumber(c.device);
      if (d == nullptr)
        return nullptr;
      const std::vector<std::string>* names = d->names(c.database);
      if (names == nullptr || c.index < 1 || static_cast<std::size_t>(c.index) > names->size()) {
        return nullptr;
      }
      return answer((*names)[static_cast<std::size_t>(c.index - 1)]);
    }
    case command_kind::revertives_register:
    case command_kind::revertives_poll: {
      const char* code = c.kind == command_kind::revertives_register ? "RR" : "RP";
      const device_config* d = config_.byNumber(c.device);
      if (d == nullptr) {
        warn("host", std::string(code) + " names device " + std::to_string(c.device) +
                         ", which the host does not know");
        return nullptr;
      }
      if (c.first < 1 || c.last > d->destinations || c.first > c.last) {
        warn("host", std::string(code) + " range " + std::to_string(c.first) + " to " +
                         std::to_string(c.last) + " is not within destinations 1 to " +
                         std::to_string(d->destinations) + " of device " +
                         std::to_string(c.device));
        return nullptr;
      }
      if (c.kind == command_kind::revertives_register) {
        if (!c.add) {
          std::vector<registration> kept;
          for (const registration& r : registrations_) {
            if (r.device != c.device)
              kept.push_back(r);
          }
          registrations_ = kept;
        }
        registrations_.push_back({c.device, c.first, c.last});
      } else {
        for (int dest = c.first; dest <= c.last; ++dest) {
          if (!queueRevertive(c.device, dest)) {
            dropped_ += static_cast<std::size_t>(c.last - dest);
            break;
          }
        }
      }
      return nullptr;
    }
    case command_kind::timer:
      if (!c.hasInterval || c.intervalMs == 0) {
        timers_.erase(c.timerId);
      } else if (c.intervalMs < 0) {
        warn("host", "ET " + std::to_string(c.timerId) + " with a negative interval " +
                         std::to_string(c.intervalMs));
      } else {
        timers_[c.timerId] = timer{c.intervalMs, nowMs_ + c.intervalMs};
      }
      return nullptr;
    case command_kind::script_stopped:
      timers_.clear();
      registrations_.clear();
      return nullptr;
  }
  return nullptr;
}

bool simulated_host::registered(int device, int destination) const {
  for (const registration& r : registrations_) {
    if (r.device == device && destination >= r.first && destination <= r.last)
      return true;
  }
  return false;
}

bool simulated_host::queueRevertive(int device, int destination) {
  const device_config* d = config_.byNumber(device);
  if (d == nullptr || destination < 1 || destination > d->destinations)
    return true;
  if (pending_.size() >= kMaxPending) {
    ++dropped_;
    return false;
  }
  pending_revertive r;
  r.device = device;
  r.index = destination;
  r.value = d->crosspoints[static_cast<std::size_t>(destination - 1)];
  if (r.value >= 1 && r.value <= d->sources) {
    r.text = d->sourceNames[static_cast<std::size_t>(r.value - 1)];
  }
  pending_.push_back(r);
  return true;
}

std::deque<pending_revertive> simulated_host::takePending() {
  std::deque<pending_revertive> out;
  out.swap(pending_);
  return out;
}

std::size_t simulated_host::takeDropped() {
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
  d->crosspoints[static_cast<std::size_t>(destination - 1)] = source;
  if (registered(device, destination))
    queueRevertive(device, destination);
  return true;
}

void simulated_host::setRouteRequest(int device, route_request request) {
  if (request) {
    routeRequests_[device] = std::move(request);
  } else {
    routeRequests_.erase(device);
  }
}

bool simulated_host::reportCrosspoint(int device, int destination, int source, std::string& error) {
  if (!setCrosspoint(device, destination, source, error))
    return false;
  if (registered(device, destination))
    queueRevertive(device, destination);
  return true;
}

void simulated_host::setLink(int device, std::string state, std::string target) {
  links_[device] = link_state{std::move(state), std::move(target)};
}

bool simulated_host::setCrosspoint(int device, int destination, int source, std::string& error) {
  return config_.setCrosspoint(device, destination, source, error);
}

bool simulated_host::setName(int device, int database, int index, const std::string& name,
                             std::string& error) {
  if (!config_.rename(device, database, index, name, error))
    return false;
  // Lists already filled from that database show the new name.
  const std::string& deviceName = config_.byNumber(device)->name;
  for (control_state& c : controls_) {
    if (c.kind == "list" && c.device == deviceName && c.database == database &&
        static_cast<std::size_t>(index) <= c.items.size()) {
      c.items[static_cast<std::size_t>(index - 1)] = name;
    }
  }
  return true;
}

std::optional<std::int64_t> simulated_host::nextDue() const {
  std::optional<std::int64_t> due;
  for (const auto& [id, t] : timers_) {
    if (!due || t.dueMs < *due)
      due = t.dueMs;
  }
  return due;
}

bool simulated_host::takeDueTimer(std::int64_t until, int& id) {
  auto best = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.dueMs <= until &&
        (best == timers_.end() || it->second.dueMs < best->second.dueMs)) {
      best = it;
    }
  }
  if (best == timers_.end())
    return false;
  id = best->first;
  if (best->second.dueMs > nowMs_)
    nowMs_ = best->second.dueMs;
  best->second.dueMs += best->second.intervalMs;
  return true;
}

int simulated_host::timerInterval(int id) const {
  const auto found = timers_.find(id);
  return found == timers_.end() ? -1 : found->second.intervalMs;
}

void simulated_host::fillState(session_state& state) const {
  state.panel = shown_ ? panel_ : std::string();
  state.layoutPath = layoutPath_;
  state.title = layout_.title;
  state.width = layout_.width;
  state.height = layout_.height;
  state.controls = controls_;
  state.statesheets = layout_.statesheets;
  state.routers.clear();
  for (const device_config& d : config_.devices) {
    const auto found = links_.find(d.device);
    const link_state link = found != links_.end() ? found->second : link_state{};
    state.routers.push_back(router_state{d, link.state, link.target});
  }
  state.timers.clear();
  for (const auto& [id, t] : timers_)
    state.timers.push_back({id, t.intervalMs});
  state.nowMs = nowMs_;
  state.commands = latest(commands_, session_state::kCommandsKept);
  state.commandCount = commandCount_;
  state.warnings = latest(warnings_, session_state::kWarningsKept);
  state.warningCount = warningCount_;
  state.events = latest(events_, session_state::kEventsKept);
  state.eventCount = eventCount_;
}

}  // namespace panelhost
