/*
 * Builds the panel_profile that the checks work from out of a layout file, a router configuration
 * and extra query names. loadProfile takes the layout and the router first, because a list names
 * its device and gets its size only through the router. It then gathers the queries, sorts the
 * controls into lists, buttons and others, and picks the main device from the first list.
 * defaultLayoutFor supplies a layout path from a module's path.
 */
#include "panel_profile.h"

#include <algorithm>
#include <fstream>

#include "panelhost/host_events.h"
#include "panelhost/layout.h"
#include "panelhost/module_library.h"
#include "panelhost/path_text.h"

namespace panelhost {

namespace {

bool readable(const std::string& path) {
  std::ifstream file(path);
  return file.good();
}

// The name of a file without its folder and its last extension.
std::string stemOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A dot at the front belongs to the name: ".panel" stays whole, while "a.b.so" gives "a.b".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// The fallback path is returned without a test that it can be read, so a caller learns that only
// on reading it.
std::string defaultLayoutFor(const std::string& modulePath) {
  std::string own = joinPathText(folderOf(modulePath), stemOf(modulePath) + ".vexa_ui");
  if (readable(own)) {
    return own;
  }
  return joinPathText(folderOf(defaultModulePath()), stemOf(defaultModuleFileName()) + ".vexa_ui");
}

// Controls, lists, buttons and others are appended without being cleared, so `profile` should come
// in fresh. After false it may be partly filled.
bool loadProfile(const std::string& layoutPath, const std::string& configPath,
                 const std::vector<std::string>& queries, panel_profile& profile,
                 std::string& error) {
  const layout_result layout = readLayoutFile(layoutPath);
  if (!layout.ok) {
    error = layout.error;
    return false;
  }
  if (configPath.empty()) {
    profile.router = defaultRouterConfig();
  } else {
    router_config_result config = readRouterConfigFile(configPath);
    if (!config.ok) {
      error = config.error;
      return false;
    }
    profile.router = std::move(config.config);
  }
  profile.queries = hostQueries();
  // Drops empty names and keeps the first occurrence of each other name, so the order stays the
  // host's queries, then the layout's names, then the caller's.
  auto ask = [&profile](const std::string& name) {
    if (!name.empty() &&
        std::find(profile.queries.begin(), profile.queries.end(), name) == profile.queries.end()) {
      profile.queries.push_back(name);
    }
  };
  for (const layout_control& control : layout.layout.controls) {
    profile.controls.push_back({control.name, control.properties, control.enabled});
    ask(control.name);
    for (const auto& property : control.properties) {
      ask(property.first);
    }
  }
  for (const std::string& name : queries) {
    ask(name);
  }
  for (const layout_control& control : layout.layout.controls) {
    if (control.kind == "list") {
      const device_config* device = profile.router.byName(control.device);
      if (device == nullptr) {
        error = layoutPath + ": list \"" + control.name + "\" shows the device \"" +
                control.device + "\", which the router configuration does not have";
        return false;
      }
      // With 16 sources and 8 destinations, a list on database 0 has 16 entries and one on
      // database 1 has 8.
      profile.lists.push_back({control.name, device->device,
                               control.database == 0 ? device->sources : device->destinations});
    } else if (control.kind == "button") {
      profile.buttons.push_back(control.name);
    } else {
      profile.others.push_back(control.name);
    }
  }
  // With no list and no device in the router this stays null, and `device` and `destinations` keep
  // the values they came with.
  const device_config* main = nullptr;
  if (!profile.lists.empty()) {
    main = profile.router.byNumber(profile.lists.front().device);
  } else if (!profile.router.devices.empty()) {
    main = &profile.router.devices.front();
  }
  if (main != nullptr) {
    profile.device = main->device;
    profile.destinations = main->destinations;
  }
  // Finds the lowest free number from 1 up: with devices 1, 2 and 4 it stops at 3.
  profile.otherDevice = 1;
  while (profile.router.byNumber(profile.otherDevice) != nullptr) {
    ++profile.otherDevice;
  }
  return true;
}

}  // namespace panelhost
