/*
 * Routes sources to one fixed destination, with a button for each source and a lock. The
 * constructor reads the destination from the layout and looks up the router, then names the
 * buttons and asks for the destination's revertives. A press only requests a route; the lit button
 * and the current source change when a revertive reports what the destination carries. The lock
 * stops presses, while revertives still update the display.
 */
#include "source_buttons.h"

namespace {

const char kPanel[] = "1";
const char kLayoutFile[] = "source_buttons.vexa_ui";
const char kRouterName[] = "VUR SDI Router";
const char kDestinationControl[] = "Dest";
const char kDestinationProperty[] = "destination";
constexpr int kSourceNames = 0;
constexpr int kDestinationNames = 1;

const char kLit[] = "SB_Lit";
const char kDark[] = "SB_Dark";
const char kLocked[] = "SB_Locked";

// What the panel answers to "return=all", and the query names it answers, one a line.
const char kReturnList[] = "destination\nsource\nlocked";

vexa_string decimal(int number) {
  return vexa_string(number, 0, 0, 10);
}

// The inverse of buttonNumber, which reads a single digit: a button numbered 10 or more would get
// a name that is not recognised when pressed.
vexa_string buttonName(int sourceNumber) {
  return vexa_string("Src") + decimal(sourceNumber);
}

}  // namespace

source_buttons::source_buttons(script_host* hostObject, const char* path)
    : vexa_script_helper(hostObject, path), device(0), destination(0), current(0), locked(false) {
  loadPanel(kPanel, kLayoutFile, "");
  vexa_string property;
  // Must follow loadPanel, since the destination is a property of a control in that layout.
  textGet(kDestinationProperty, kPanel, kDestinationControl, property);
  destination = property.toInt();
  lookupDevice(kRouterName, &device, nullptr);
  if (!configured()) {
    // Nothing to route to: the panel says so and every press does nothing.
    textPut(destination > 0 ? "text=no router" : "text=no destination", kPanel,
            kDestinationControl);
    // The text above is chosen from the number read, so it is cleared only now; the destination
    // query then answers 0.
    destination = 0;
    return;
  }
  vexa_string name;
  lookupName(device, kDestinationNames, destination, name);
  textPut("text", decimal(destination) + " " + name, kPanel, kDestinationControl);
  for (int source = 1; source <= kButtons; ++source) {
    vexa_string sourceName;
    lookupName(device, kSourceNames, source, sourceName);
    textPut("text", sourceName, kPanel, buttonName(source));
  }
  registerRevertives(device, destination, destination, false);
  pollRevertives(device, destination, destination);
}

// The panel sends nothing of its own at destruction; the framework then sends "AS".
source_buttons::~source_buttons() = default;

// Returns 0 for anything that is not a source button: "Src3" gives 3, while "Src0", "Src12" and
// "Lock" give 0. The length is tested before the characters, so none is read past the end.
int source_buttons::buttonNumber(const vexa_string& control) {
  const char* text = control;
  if (control.length() != 4 || text[0] != 'S' || text[1] != 'r' || text[2] != 'c') {
    return 0;
  }
  const int number = text[3] - '0';
  return number >= 1 && number <= kButtons ? number : 0;
}

// Any message of a button's control event is a press: the host sends "press=1", other hosts
// other texts.
void source_buttons::onControlEvent(control_event* event) {
  if (!(event->panel() == 1)) {
    return;
  }
  const vexa_string control = event->control();
  if (control == "Lock") {
    toggleLock();
    return;
  }
  const int number = buttonNumber(control);
  if (number != 0) {
    pressSource(number);
  }
}

void source_buttons::pressSource(int sourceNumber) {
  if (locked || !configured()) {
    return;
  }
  makeRoute(device, sourceNumber, destination, "", false);
}

// The lock lives in this object alone; nothing is sent to the router, so it does not hold off
// routes made elsewhere.
void source_buttons::toggleLock() {
  locked = !locked;
  textPut(locked ? "text=Locked" : "text=Lock", kPanel, "Lock");
  textPut("statesheet", locked ? kLocked : kDark, kPanel, "Lock");
}

void source_buttons::light(int sourceNumber, bool lit) {
  // Sources without a button are passed over, among them 0, the value of `current` before the
  // first revertive.
  if (sourceNumber >= 1 && sourceNumber <= kButtons) {
    textPut("statesheet", lit ? kLit : kDark, kPanel, buttonName(sourceNumber));
  }
}

int source_buttons::onRevertive(revertive_event* event) {
  if (!configured() || event->device() != device || event->index() != destination) {
    return 0;
  }
  const int source = event->value();
  textPut("text", decimal(source) + " " + event->text(), kPanel, "Current");
  // Going from source 1 to 2 darkens Src1 and lights Src2; a source beyond the buttons leaves all
  // of them dark. A repeat of the same source refreshes the text above but touches no button.
  if (source != current) {
    light(current, false);
    light(source, true);
    current = source;
  }
  return 0;
}

vexa_string source_buttons::onQuery(query_event* query) {
  const vexa_string name = query->name();
  if (name == "return") {
    return query->value() == "all" ? vexa_string(kReturnList) : vexa_string();
  }
  if (name == "destination") {
    return decimal(destination);
  }
  // Answers what the last revertive reported, not the last button pressed; 0 until one has come.
  if (name == "source") {
    return decimal(current);
  }
  if (name == "locked") {
    return locked ? "1" : "0";
  }
  return vexa_string();
}

// The panel starts no timer: a tick of any is stopped.
void source_buttons::onTimer(int timerId) {
  stopTimer(timerId);
}
