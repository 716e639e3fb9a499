// A panel of one button: a press routes the button's source to the destination its layout
// names, and a text shows what that destination carries.
#pragma once

#include "vexa/vexa_script_helper.h"

class my_panel : public vexa_script_helper {
 public:
  // Shows the layout, reads the button's properties, finds the router and asks for the
  // destination's revertives.
  my_panel(script_host* host, const char* basePath);

 protected:
  void onControlEvent(control_event* event) override;
  int onRevertive(revertive_event* event) override;
  vexa_string onQuery(query_event* query) override;
  void onTimer(int timerId) override;

 private:
  int readNumber(const char* property, int otherwise);

  int device = 0;
  int source = 1;
  int destination = 1;
};
