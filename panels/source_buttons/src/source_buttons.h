// Eight source buttons for one destination of one router. The destination is the layout's
// property "destination" of the text control "Dest"; a press of a source button routes that
// source to it at once, the button of the source the destination carries is lit, and Lock
// stops presses from routing until it is pressed again.
#pragma once

#include "vexa/vexa_script_helper.h"

class source_buttons : public vexa_script_helper {
 public:
  static constexpr int kButtons = 8;

  // Shows the layout, reads the destination from it, names the buttons after the router's
  // sources 1 to 8 and asks for the destination's revertives.
  source_buttons(script_host* host, const char* basePath);
  ~source_buttons() override;

 protected:
  void onControlEvent(control_event* event) override;
  int onRevertive(revertive_event* event) override;
  vexa_string onQuery(query_event* query) override;
  void onTimer(int timerId) override;

 private:
  // The source button's number (1 to 8) from a control name "Src1" to "Src8"; 0 otherwise.
  static int buttonNumber(const vexa_string& control);
  bool configured() const { return device != 0 && destination > 0; }
  void pressSource(int sourceNumber);
  void toggleLock();
  void light(int sourceNumber, bool lit);

  int device;
  int destination;  // 0: the layout names none
  int current;      // the source the destination carries, 0 before the first revertive
  bool locked;
};
