#include "web_state.h"

#include <string>

namespace panelhost {

const router_state* shownRouter(const session_state& state) {
  for (const control_state& control : state.controls) {
    if (control.kind != "list" || control.device.empty())
      continue;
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
  if (whole) {
    out["label"] = control.label.empty() ? control.name : control.label;
    if (control.width > 0 && control.height > 0) {
      out["geometry"] = {
          {"x", control.x}, {"y", control.y}, {"w", control.width}, {"h", control.height}};
    }
    if (control.kind == "list") {
      nlohmann::json items = nlohmann::json::array();
      for (std::size_t i = 0; i < control.items.size(); ++i) {
        items.push_back({i + 1, control.items[i]});
      }
      out["items"] = std::move(items);
    }
  }
  return out;
}

}  // namespace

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
    for (const statesheet_state& sheet : state.statesheets)
      sheets[sheet.name] = sheet.style;
    out["statesheets"] = std::move(sheets);
  }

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

  // The Ember+ link of each device that has one: {"device", "state", "target"}.
  nlohmann::json links = nlohmann::json::array();
  for (const router_state& r : state.routers) {
    if (!r.link.empty())
      links.push_back({{"device", r.device}, {"state", r.link}, {"target", r.linkTarget}});
  }
  out["link"] = std::move(links);

  nlohmann::json commands = nlohmann::json::array();
  for (const command_record& command : state.commands) {
    if (command.sequence <= commandsAfter)
      continue;
    nlohmann::json entry = {
        {"n", command.sequence}, {"at", command.sequence}, {"text", command.text}};
    if (!command.cause.empty())
      entry["cause"] = command.cause;
    commands.push_back(std::move(entry));
  }
  out["log"] = std::move(commands);

  // A warning comes after the commands sent before it was noticed.
  nlohmann::json warnings = nlohmann::json::array();
  for (const host_warning& warning : state.warnings) {
    if (warning.sequence <= warningsAfter)
      continue;
    warnings.push_back({{"n", warning.sequence},
                        {"at", state.commandCount},
                        {"warning", true},
                        {"source", warning.source},
                        {"text", warning.text}});
  }
  out["warnings"] = std::move(warnings);
  return out;
}

}  // namespace panelhost
