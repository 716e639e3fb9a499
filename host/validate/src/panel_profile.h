// What the checks exercise of a panel: its lists, buttons and other controls from its layout
// file, and the devices its lists show from the router configuration. The plausible host
// answers from it, and the checks' events name its controls.
#pragma once

#include <string>
#include <vector>

#include "panelhost/router_config.h"

namespace panelhost {

struct profile_list {
  std::string name;
  int device = 0;   // the device whose name database fills it
  int entries = 0;  // its size: the device's sources (database 0) or destinations
};

struct panel_profile {
  std::string panel = "1";  // the panel a script shows its layout in
  std::vector<profile_list> lists;
  std::vector<std::string> buttons;
  std::vector<std::string> others;  // every other control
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
// built-in router). False with `error` set when a file is faulty, or a list shows a device
// the router does not have.
bool loadProfile(const std::string& layoutPath, const std::string& configPath,
                 panel_profile& profile, std::string& error);

// The layout file of the module at `modulePath` when none is given: its own beside it (the
// module's name with ".vexa_ui"), else this panel's beside the program.
std::string defaultLayoutFor(const std::string& modulePath);

}  // namespace panelhost
