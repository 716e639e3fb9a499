// The layout file a panel shows (PS): its controls and the looks (statesheets) of its
// buttons. The format is JSON; docs/layout-file.md describes it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace panelhost {

struct layout_control {
  std::string name;
  std::string kind;  // "list", "button" or "text"
  std::string label;
  int x = 0, y = 0, width = 0, height = 0;
  bool enabled = true;
  std::map<std::string, std::string> properties;  // initial values, e.g. "text": "-"
  std::string device;  // lists: the device whose name database fills the list
  int database = -1;   // lists: that database (0 sources, 1 destinations)
};

struct layout_statesheet {
  std::string name;
  std::map<std::string, std::string> style;
};

struct panel_layout {
  std::string title;
  int width = 0, height = 0;
  std::vector<layout_control> controls;  // in file order
  std::vector<layout_statesheet> statesheets;

  const layout_control* control(const std::string& name) const;
  bool hasStatesheet(const std::string& name) const;
};

struct layout_result {
  bool ok = false;
  panel_layout layout;
  std::string error;  // "file:line:column: what" when !ok
};

layout_result readLayoutFile(const std::string& path);
// `origin` names the text in messages (usually its file name).
layout_result parseLayout(const std::string& text, const std::string& origin);

}  // namespace panelhost
