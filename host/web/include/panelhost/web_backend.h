// What the web page needs of a running panel: a picture of it, a few actions, and word of
// every change. panelhost's live session provides it (live_session_backend); the HTTP
// layer's tests provide a fake.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace panelhost {

enum class web_control_kind { list, button, text };

struct web_control {
  std::string name;
  web_control_kind kind = web_control_kind::text;
  std::string label;  // what the operator reads on or beside it; the name when empty
  bool enabled = true;
  std::map<std::string, std::string> properties;   // "text", "select", "statesheet", ...
  std::vector<std::pair<int, std::string>> items;  // a list's entries: router index, name
  bool placed = false;                             // the layout gives a position and size in pixels
  int x = 0, y = 0, width = 0, height = 0;
};

struct web_warning {
  std::string check, event, detail;
  std::size_t afterCommand = 0;  // how many commands had been sent when it was found
};

struct web_snapshot {
  std::string title;
  int panelWidth = 0, panelHeight = 0;
  std::vector<web_control> controls;  // in layout order
  std::string routerName;
  int routerDevice = 0;
  std::vector<std::string> sourceNames;       // source i at i - 1
  std::vector<std::string> destinationNames;  // destination d at d - 1
  std::vector<int> crosspoints;       // source on destination d at d - 1; 0 when none is known
  std::size_t commandCount = 0;       // commands the module has sent since it started
  std::vector<std::string> commands;  // the newest ones, the last being number commandCount
  std::vector<web_warning> warnings;  // every contract warning so far, oldest first
};

class web_backend {
 public:
  virtual ~web_backend() = default;
  // A consistent picture, with the commands numbered above `commandsAfter` (all that are
  // still kept when fewer are). Callable from any thread but the module's.
  virtual web_snapshot snapshot(std::size_t commandsAfter) = 0;
  // Each action is queued for the module's thread and returns at once.
  virtual void chooseInList(const std::string& control, int value) = 0;
  virtual void press(const std::string& control) = 0;
  // A route made on the router by some other panel; the module hears of it as a revertive.
  virtual void routeOnRouter(int source, int dest) = 0;
  // `changed` runs after every change, on the module's thread; it must not block.
  virtual void onChange(std::function<void()> changed) = 0;
};

}  // namespace panelhost
