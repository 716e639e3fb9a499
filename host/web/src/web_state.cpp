#include "web_state.h"

namespace panelhost {

const char* kindName(web_control_kind kind) {
  switch (kind) {
    case web_control_kind::list:
      return "list";
    case web_control_kind::button:
      return "button";
    case web_control_kind::text:
      return "text";
  }
  return "text";
}

namespace {

nlohmann::json controlJson(const web_control& control, bool whole) {
  nlohmann::json out = {
      {"name", control.name},
      {"kind", kindName(control.kind)},
      {"enabled", control.enabled},
      {"props", control.properties},
  };
  if (whole) {
    out["label"] = control.label.empty() ? control.name : control.label;
    if (control.placed) {
      out["geometry"] = {
          {"x", control.x}, {"y", control.y}, {"w", control.width}, {"h", control.height}};
    }
    if (control.kind == web_control_kind::list) {
      nlohmann::json items = nlohmann::json::array();
      for (const auto& [index, name] : control.items)
        items.push_back({index, name});
      out["items"] = std::move(items);
    }
  }
  return out;
}

}  // namespace

nlohmann::json stateJson(const web_snapshot& snapshot, std::uint64_t seq, bool whole,
                         const std::deque<logged_command>& log, std::size_t commandsAfter,
                         std::size_t warningsAfter) {
  nlohmann::json out;
  out["seq"] = seq;
  out["reset"] = whole;
  nlohmann::json controls = nlohmann::json::array();
  for (const web_control& control : snapshot.controls)
    controls.push_back(controlJson(control, whole));
  out["controls"] = std::move(controls);

  nlohmann::json router = {{"crosspoints", snapshot.crosspoints}};
  if (whole) {
    out["panel"] = {{"title", snapshot.title},
                    {"width", snapshot.panelWidth},
                    {"height", snapshot.panelHeight}};
    router["name"] = snapshot.routerName;
    router["device"] = snapshot.routerDevice;
    router["sources"] = snapshot.sourceNames;
    router["destinations"] = snapshot.destinationNames;
  }
  out["router"] = std::move(router);

  nlohmann::json commands = nlohmann::json::array();
  for (const logged_command& entry : log) {
    if (entry.number > commandsAfter) {
      commands.push_back({{"n", entry.number}, {"at", entry.number}, {"text", entry.text}});
    }
  }
  out["log"] = std::move(commands);

  nlohmann::json warnings = nlohmann::json::array();
  for (std::size_t i = warningsAfter; i < snapshot.warnings.size(); ++i) {
    const web_warning& w = snapshot.warnings[i];
    warnings.push_back({{"n", i + 1},
                        {"at", w.afterCommand},
                        {"warning", true},
                        {"check", w.check},
                        {"event", w.event},
                        {"detail", w.detail}});
  }
  out["warnings"] = std::move(warnings);
  return out;
}

}  // namespace panelhost
