/*
 * Turns session states into the JSON the web page reads, either whole or as the changes between
 * two states. A delta pairs controls and crosspoints by position, so `sameShape` must hold first;
 * otherwise `stateDeltaJson` falls back to `stateJson`. The page can tell them apart by `reset`,
 * which is true for a whole state. Both forms use the same helpers for controls, links, module and
 * log, and `shownRouter` picks the one router they describe.
 */
#include "web_state.h"

#include <string>

namespace panelhost {

// The first list control whose device matches a router decides, by name or by number: a device of
// "2" finds the router whose device is 2. Without a match it is the first router, or null when
// there are none. The pointer leads into `state` and lasts no longer than it.
const router_state* shownRouter(const session_state& state) {
  for (const control_state& control : state.controls) {
    if (control.kind != "list" || control.device.empty()) {
      continue;
    }
    for (const router_state& router : state.routers) {
      if (router.name == control.device || std::to_string(router.device) == control.device) {
        return &router;
      }
    }
  }
  return state.routers.empty() ? nullptr : &state.routers.front();
}

namespace {

nlohmann::json controlJson(const control_state& control, bool whole) {
  nlohmann::json out = {
      {"name", control.name},
      {"kind", control.kind},
      {"enabled", control.enabled},
      {"props", control.properties},
  };
  // The parts below go out only with a whole state; a delta repeats just the fields above.
  if (whole) {
    out["label"] = control.label.empty() ? control.name : control.label;
    if (control.width > 0 && control.height > 0) {
      out["geometry"] = {
          {"x", control.x}, {"y", control.y}, {"w", control.width}, {"h", control.height}};
    }
    if (control.kind == "list") {
      nlohmann::json items = nlohmann::json::array();
      for (std::size_t i = 0; i < control.items.size(); ++i) {
        // Items are numbered from 1, so the first goes out as a pair of 1 and its text.
        items.push_back({i + 1, control.items[i]});
      }
      out["items"] = std::move(items);
    }
  }
  return out;
}

}  // namespace

namespace {

// Commands and warnings numbered above the counts a page has seen.
void addLog(nlohmann::json& out, const session_state& state, std::uint64_t commandsAfter,
            std::uint64_t warningsAfter) {
  nlohmann::json commands = nlohmann::json::array();
  for (const command_record& command : state.commands) {
    // Sequence numbers must start above 0, since a caller that passes 0 to get the full log would
    // miss an entry numbered 0.
    if (command.sequence <= commandsAfter) {
      continue;
    }
    nlohmann::json entry = {
        {"n", command.sequence}, {"at", command.sequence}, {"text", command.text}};
    if (!command.cause.empty()) {
      entry["cause"] = command.cause;
    }
    commands.push_back(std::move(entry));
  }
  out["log"] = std::move(commands);

  // A warning comes after the commands sent before it was noticed.
  nlohmann::json warnings = nlohmann::json::array();
  for (const host_warning& warning : state.warnings) {
    if (warning.sequence <= warningsAfter) {
      continue;
    }
    warnings.push_back({{"n", warning.sequence},
                        {"at", state.commandCount},
                        {"warning", true},
                        {"source", warning.source},
                        {"text", warning.text}});
  }
  out["warnings"] = std::move(warnings);
}

// The Ember+ link of each device that has one: {"device", "state", "target"}.
nlohmann::json linksJson(const session_state& state) {
  nlohmann::json links = nlohmann::json::array();
  for (const router_state& r : state.routers) {
    if (!r.link.empty()) {
      links.push_back({{"device", r.device}, {"state", r.link}, {"target", r.linkTarget}});
    }
  }
  return links;
}

// How the module's latest reload went: {"reloads", "loaded", "version", "error"}.
nlohmann::json moduleJson(const session_state& state) {
  const module_reload_state& r = state.reload;
  return {{"reloads", r.count}, {"loaded", r.loaded}, {"version", r.version}, {"error", r.error}};
}

// The page builds its panel and router view from a whole state; a delta can only follow one
// with the same controls and the same router.
bool sameShape(const session_state& before, const session_state& now) {
  // A new layoutPath alone forces a whole state, because a delta carries no labels, geometry,
  // title or style sheets.
  if (before.controls.size() != now.controls.size() || before.layoutPath != now.layoutPath) {
    return false;
  }
  for (std::size_t i = 0; i < now.controls.size(); ++i) {
    const control_state& a = before.controls[i];
    const control_state& b = now.controls[i];
    if (a.name != b.name || a.kind != b.kind || a.items != b.items) {
      return false;
    }
  }
  const router_state* a = shownRouter(before);
  const router_state* b = shownRouter(now);
  // Two states without a router match; one with and one without do not.
  if (!a || !b) {
    return a == b;
  }
  return a->device == b->device && a->name == b->name &&
         a->crosspoints.size() == b->crosspoints.size() && a->sourceNames == b->sourceNames &&
         a->destinationNames == b->destinationNames;
}

}  // namespace

// `before` must be the state the page was last sent, since whatever is equal in both is left out
// and the page keeps what it has.
nlohmann::json stateDeltaJson(const session_state& before, const session_state& now) {
  if (!sameShape(before, now)) {
    return stateJson(now, true, 0, 0);
  }
  nlohmann::json out;
  out["seq"] = now.version;
  out["reset"] = false;
  nlohmann::json controls = nlohmann::json::array();
  for (std::size_t i = 0; i < now.controls.size(); ++i) {
    const control_state& a = before.controls[i];
    const control_state& b = now.controls[i];
    if (a.enabled != b.enabled || a.properties != b.properties) {
      controls.push_back(controlJson(b, false));
    }
  }
  out["controls"] = std::move(controls);

  nlohmann::json router = nlohmann::json::object();
  if (const router_state* shown = shownRouter(now)) {
    // `sameShape` has made sure that `before` shows a router too, with as many crosspoints, so
    // neither the pointer nor the index below needs a check.
    const std::vector<int>& was = shownRouter(before)->crosspoints;
    nlohmann::json changes = nlohmann::json::array();
    for (std::size_t d = 0; d < shown->crosspoints.size(); ++d) {
      if (shown->crosspoints[d] != was[d]) {
        // Destinations count from 1 while the stored value goes out as it is: index 2 changing
        // from 4 to 7 is sent as 3 and 7.
        changes.push_back({d + 1, shown->crosspoints[d]});
      }
    }
    router["changes"] = std::move(changes);
  }
  out["router"] = std::move(router);
  nlohmann::json links = linksJson(now);
  // A missing `link` means unchanged; when the last link goes away, an empty array is sent.
  // `module` is likewise left out when unchanged.
  if (links != linksJson(before)) {
    out["link"] = std::move(links);
  }
  nlohmann::json module = moduleJson(now);
  if (module != moduleJson(before)) {
    out["module"] = std::move(module);
  }
  // The earlier counts serve as the marks: if `before` had counted 12 commands, those numbered 13
  // and up are sent.
  addLog(out, now, before.commandCount, before.warningCount);
  return out;
}

// Without `whole`, controls and router lose their fixed parts, but all crosspoints, links and the
// module state are still sent, unlike in a delta. The two marks limit the log in either form.
nlohmann::json stateJson(const session_state& state, bool whole, std::uint64_t commandsAfter,
                         std::uint64_t warningsAfter) {
  nlohmann::json out;
  out["seq"] = state.version;
  out["reset"] = whole;
  nlohmann::json controls = nlohmann::json::array();
  for (const control_state& control : state.controls) {
    controls.push_back(controlJson(control, whole));
  }
  out["controls"] = std::move(controls);

  if (whole) {
    out["panel"] = {{"title", state.title}, {"width", state.width}, {"height", state.height}};
    nlohmann::json sheets = nlohmann::json::object();
    for (const statesheet_state& sheet : state.statesheets) {
      sheets[sheet.name] = sheet.style;
    }
    out["statesheets"] = std::move(sheets);
  }

  // Stays an empty object when there is no router, so the key is present in either case.
  nlohmann::json router = nlohmann::json::object();
  if (const router_state* shown = shownRouter(state)) {
    router["crosspoints"] = shown->crosspoints;
    if (whole) {
      router["name"] = shown->name;
      router["device"] = shown->device;
      router["sources"] = shown->sourceNames;
      router["destinations"] = shown->destinationNames;
    }
  }
  out["router"] = std::move(router);

  out["link"] = linksJson(state);
  out["module"] = moduleJson(state);
  addLog(out, state, commandsAfter, warningsAfter);
  return out;
}

}  // namespace panelhost
