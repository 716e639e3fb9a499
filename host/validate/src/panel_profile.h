// What the checks exercise of a panel: its lists, buttons and other controls from its layout
// file, and the devices its lists show from the router configuration. The plausible host
// answers from it, and the checks' events name its controls.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "panelhost/router_config.h"

namespace panelhost {

struct profile_list {
  std::string name;
  int device = 0;   // the device whose name database fills it
  int entries = 0;  // its size: the device's sources (database 0) or destinations
};

// A control as the layout gives it: what TG answers for it until the panel sets more.
struct profile_control {
  std::string name;
  std::map<std::string, std::string> properties;
  bool enabled = true;
};

struct panel_profile {
  std::string panel = "1";  // the panel a script shows its layout in
  std::vector<profile_list> lists;
  std::vector<std::string> buttons;
  std::vector<std::string> others;        // every other control
  std::vector<profile_control> controls;  // every control, in layout order
  // The queries the checks ask: the host's own, then every control and property name of
  // the layout and every name given with --query (the names a panel answers), each once.
  std::vector<std::string> queries;
  router_config router;
  int device = 0;        // the device of the first list (or the first device)
  int destinations = 0;  // its size
  int otherDevice = 0;   // a number no device of the router has

  // The list at `i`, or null.
  const profile_list* list(std::size_t i) const { return i < lists.size() ? &lists[i] : nullptr; }
  // The button at `i`, or null.
  const std::string* button(std::size_t i) const {
    return i < buttons.size() ? &buttons[i] : nullptr;
  }
};

// Reads the layout file at `layoutPath` and takes the router from `configPath` (empty: the
// built-in router); `queries` are names the panel answers beyond those of its layout. False
// with `error` set when a file is faulty, or a list shows a device the router does not have.
bool loadProfile(const std::string& layoutPath, const std::string& configPath,
                 const std::vector<std::string>& queries, panel_profile& profile,
                 std::string& error);

// The layout file of the module at `modulePath` when none is given: its own beside it (the
// module's name with ".vexa_ui"), else this panel's beside the program.
std::string defaultLayoutFor(const std::string& modulePath);

}  // namespace panelhost
