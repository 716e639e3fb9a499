// The crosspoint (X-Y) panel for one SDI router: pick a source and a destination, see their
// numbers and names and what the destination carries now, then Take or Clear.
#pragma once

#include <cstdint>

#include "vexa/vexa_script_helper.h"

class orvel : public vexa_script_helper {
 public:
  static constexpr int kDestinations = 128;
  static constexpr int kFlashTimer = 1;
  static constexpr int kFlashIntervalMs = 1000;
  static constexpr int kFlashTicks = 10;

  // Shows the layout, disables Take, finds the router and asks for its revertives.
  orvel(script_host* host, const char* basePath);
  ~orvel() override;

 protected:
  void onControlEvent(control_event* event) override;
  int onRevertive(revertive_event* event) override;
  vexa_string onQuery(query_event* query) override;
  void onTimer(int timerId) override;

  void updateTakeState();

  std::int32_t device;
  std::int32_t source;
  std::int32_t dest;
  std::int32_t flashCount;
  std::int32_t tally[kDestinations + 1];
  bool sourceChosen;
  bool destChosen;
  bool takeEnabled;
  bool flashTimerRunning;

 private:
  static bool hasTallyEntry(int index) { return index >= 0 && index <= kDestinations; }
  void chooseSource(int value);
  void chooseDestination(int value);
  void take();
  void clear();
  void showTakeHigh();
  void disableTake();
  void stopFlashTimer();
  void resetSelection();
  // Out of line, so that the many revertives that change nothing on screen stay cheap.
  [[gnu::noinline]] void showCurrentSource(const revertive_event& event);
};
