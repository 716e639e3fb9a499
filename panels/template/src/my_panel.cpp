#include "my_panel.h"

namespace {

const char kPanel[] = "1";
const char kLayoutFile[] = "my_panel.vexa_ui";
const char kRouterName[] = "VUR SDI Router";

}  // namespace

// The identification text: tools that read the module file find the panel's name and
// version in it (panelhost takes the version from it where the file has no version
// resource, as on Linux).
extern const char my_panel_signature[];
const char my_panel_signature[] = "VEXA_SIG,name=my_panel,type=DLL,version=" MY_PANEL_VERSION
                                  ",date=2026-12-22,author=My panel scripts";

my_panel::my_panel(script_host* hostObject, const char* path)
    : vexa_script_helper(hostObject, path) {
  loadPanel(kPanel, kLayoutFile, "");
  source = readNumber("source", 1);
  destination = readNumber("destination", 1);
  lookupDevice(kRouterName, &device, nullptr);
  if (device != 0) {
    registerRevertives(device, destination, destination, false);
    pollRevertives(device, destination, destination);
  }
}

// A property of the Route button as a number, or `otherwise` when it is missing or not a
// positive number.
int my_panel::readNumber(const char* property, int otherwise) {
  vexa_string value;
  textGet(property, kPanel, "Route", value);
  const int number = value.toInt();
  return number > 0 ? number : otherwise;
}

void my_panel::onControlEvent(control_event* event) {
  if (event->panel() == kPanel && event->control() == "Route" && device != 0) {
    makeRoute(device, source, destination, "", false);
  }
}

int my_panel::onRevertive(revertive_event* event) {
  if (event->device() == device && event->index() == destination) {
    textPut("text", event->text(), kPanel, "Current");
  }
  return 0;
}

// No query names: every query gets the empty answer.
vexa_string my_panel::onQuery(query_event* /*query*/) {
  return vexa_string();
}

// The panel starts no timer; one that ticks anyway is stopped.
void my_panel::onTimer(int timerId) {
  stopTimer(timerId);
}
