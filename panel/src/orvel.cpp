/*
 * Lets an operator pick a source and a destination on a router, then send the route with Take or
 * drop the choice with Clear. Control events change the choice; once both halves are chosen, Take
 * is enabled and flashes on a timer, which disables it again if nobody presses. Revertives fill a
 * table of what the destinations carry, so a newly chosen one is shown with its source from
 * memory. The flags for Take and for the timer mirror calls made to the host, so each must change
 * together with its call.
 */
#include "vexa/orvel.h"

namespace {

const char kPanel[] = "1";
const char kLayoutFile[] = "vur_orvel.vexa_ui";
const char kRouterName[] = "VUR SDI Router";
constexpr int kSourceNames = 0;
constexpr int kDestinationNames = 1;

const char kNumberBlank[] = "text=-";
const char kNameBlank[] = "text=---";
const char kTakeHigh[] = "ZQ_TakeHigh";
const char kTakeLow[] = "ZQ_TakeLow";

// The three lists the panel answers queries with; this panel has none.
const char kReturnList[] = "";
const char kEventList[] = "";
const char kCommandList[] = "";

vexa_string decimal(int number) {
  return vexa_string(number, 0, 0, 10);
}

// Turns a comma-separated list into one entry a line.
vexa_string answerList(const char* list) {
  return vexa_stringlist(list, ',').toString('\n');
}

}  // namespace

orvel::orvel(script_host* hostObject, const char* path)
    : vexa_script_helper(hostObject, path),
      device(0),
      source(-1),
      dest(-1),
      flashCount(0),
      tally{},
      sourceChosen(false),
      destChosen(false),
      takeEnabled(false),
      flashTimerRunning(false) {
  loadPanel(kPanel, kLayoutFile, "");
  disableControl(kPanel, "Take");
  lookupDevice(kRouterName, &device, nullptr);
  // Device 0 stands for no router found: the panel still loads, but asks for no revertives.
  if (device != 0) {
    registerRevertives(device, 1, kDestinations, false);
    pollRevertives(device, 1, kDestinations);
  }
}

// The panel sends nothing of its own at destruction; the framework then sends "AS".
orvel::~orvel() = default;

void orvel::onControlEvent(control_event* event) {
  if (!(event->panel() == 1)) {
    return;
  }
  const vexa_string control = event->control();
  if (control == "Sources") {
    chooseSource(event->value().toInt());
  } else if (control == "Destinations") {
    chooseDestination(event->value().toInt());
  } else if (control == "Take") {
    take();
  } else if (control == "Clear") {
    clear();
  }
}

void orvel::chooseSource(int value) {
  source = value;
  // Only -1 withdraws the choice. Any other value, 0 included, counts as chosen and can enable
  // Take; the lower limit is checked in take().
  if (source == -1) {
    textPut(kNumberBlank, kPanel, "New");
    textPut(kNameBlank, kPanel, "NewSrcName");
    sourceChosen = false;
  } else {
    textPut("text", decimal(source), kPanel, "New");
    vexa_string name;
    lookupName(device, kSourceNames, source, name);
    textPut("text", name, kPanel, "NewSrcName");
    sourceChosen = true;
  }
  updateTakeState();
}

void orvel::chooseDestination(int value) {
  dest = value;
  if (dest == -1) {
    textPut(kNumberBlank, kPanel, "Did");
    textPut(kNameBlank, kPanel, "DestName");
    textPut(kNumberBlank, kPanel, "Old");
    textPut(kNameBlank, kPanel, "OldSrcName");
    destChosen = false;
  } else {
    textPut("text", decimal(dest), kPanel, "Did");
    vexa_string name;
    lookupName(device, kDestinationNames, dest, name);
    textPut("text", name, kPanel, "DestName");
    // The table has entries 0 to 128, so destination 129 is shown blank instead of being read past
    // the end. An entry that has had no revertive yet reads 0.
    if (hasTallyEntry(dest)) {
      const int current = tally[dest];
      textPut("text", decimal(current), kPanel, "Old");
      vexa_string currentName;
      lookupName(device, kSourceNames, current, currentName);
      textPut("text", currentName, kPanel, "OldSrcName");
    } else {
      // A destination the router does not have carries nothing we know of.
      textPut(kNumberBlank, kPanel, "Old");
      textPut(kNameBlank, kPanel, "OldSrcName");
    }
    destChosen = true;
  }
  updateTakeState();
}

void orvel::showTakeHigh() {
  textPut("statesheet", kTakeHigh, kPanel, "Take");
}

// Take goes back to its resting look and can no longer be pressed.
void orvel::disableTake() {
  showTakeHigh();
  disableControl(kPanel, "Take");
  takeEnabled = false;
}

void orvel::stopFlashTimer() {
  stopTimer(kFlashTimer);
  flashTimerRunning = false;
}

// Each choice made while both halves are set starts the countdown afresh at ten ticks of 1000 ms,
// so a new source picked after seven ticks gives ten more. When a half is missing, Take is
// disabled and the timer stopped.
void orvel::updateTakeState() {
  if (sourceChosen && destChosen) {
    // The old countdown may have stopped on the low look, so the resting one is put back first.
    if (takeEnabled && flashTimerRunning) {
      stopFlashTimer();
      showTakeHigh();
    }
    flashCount = kFlashTicks;
    enableControl(kPanel, "Take");
    takeEnabled = true;
    startTimer(kFlashTimer, kFlashIntervalMs);
    flashTimerRunning = true;
    return;
  }
  if (takeEnabled) {
    disableTake();
  }
  if (flashTimerRunning) {
    stopFlashTimer();
    showTakeHigh();
  }
}

void orvel::take() {
  disableTake();
  if (flashTimerRunning) {
    stopFlashTimer();
  }
  // Take is already disabled here, so a press that sends no route still ends the countdown, but
  // keeps the choice. After a route both numbers are 0, so a repeated Take event stops at this
  // check.
  if (source < 1 || dest < 1) {
    return;
  }
  makeRoute(device, source, dest, "", false);
  resetSelection();
}

void orvel::clear() {
  if (takeEnabled) {
    disableTake();
  }
  if (flashTimerRunning) {
    stopFlashTimer();
  }
  resetSelection();
}

// Nothing is chosen any more (0, not -1), and the lists and displays show it.
void orvel::resetSelection() {
  sourceChosen = false;
  destChosen = false;
  source = 0;
  dest = 0;
  textPut("select=-1", kPanel, "Sources");
  textPut("select=-1", kPanel, "Destinations");
  textPut(kNumberBlank, kPanel, "Old");
  textPut(kNumberBlank, kPanel, "New");
  textPut(kNumberBlank, kPanel, "Did");
  textPut(kNameBlank, kPanel, "OldSrcName");
  textPut(kNameBlank, kPanel, "NewSrcName");
  textPut(kNameBlank, kPanel, "DestName");
}

void orvel::onTimer(int timerId) {
  if (timerId != kFlashTimer) {
    stopTimer(timerId);
    return;
  }
  // Wraps instead of overflowing when ticks keep coming long after the count ran out.
  flashCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(flashCount) - 1u);
  // From 10, the first tick gives 9 and the low look, the second 8 and the high one, down to 0,
  // which ends on high. The remainder is compared with 0, not 1, because an odd negative count
  // leaves -1.
  textPut("statesheet", (flashCount % 2 != 0) ? kTakeLow : kTakeHigh, kPanel, "Take");
  // Time is up, but the choice itself stays: picking either half again enables Take for another
  // ten ticks.
  if (flashCount == 0) {
    stopFlashTimer();
    disableControl(kPanel, "Take");
    takeEnabled = false;
  }
}

int orvel::onRevertive(revertive_event* event) {
  if (event->device() != device) {
    return 0;
  }
  const int index = event->index();
  // Stored before the check on the chosen destination, so that chooseDestination can show it
  // later.
  if (hasTallyEntry(index)) {
    tally[index] = event->value();
  }
  // The number alone is not enough: after a reset dest is 0, which a revertive with index 0 would
  // match.
  if (!destChosen || index != dest) {
    return 0;
  }
  showCurrentSource(*event);
  return 0;
}

void orvel::showCurrentSource(const revertive_event& event) {
  textPut("text", decimal(event.value()), kPanel, "Old");
  textPut("text", event.text(), kPanel, "OldSrcName");
}

vexa_string orvel::onQuery(query_event* query) {
  const vexa_string name = query->name();
  if (name == "return") {
    return query->value() == "all" ? answerList(kReturnList) : vexa_string();
  }
  if (name == "_events") {
    return answerList(kEventList);
  }
  if (name == "_commands") {
    return answerList(kCommandList);
  }
  return vexa_string();
}
