// Command sequences that many rows share, as the panel sends them to a host that knows the
// router as device 7 and answers every name look-up. The tables spell the texts out where a
// row is about them; these stand in where a row is about something else.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "module_harness.h"

namespace moduletest {

// A source and a destination chosen: Take is armed and flashes.
inline std::vector<step> flashing(int source = 12, int destination = 34) {
  return {choose("Sources", source), choose("Destinations", destination)};
}

// Source `n` chosen: its number, the name look-up and the name.
inline std::vector<std::string> sourceShown(int n) {
  const std::string s = std::to_string(n);
  return {"TP 'text=" + s + "' '1' 'New'", "RN 7 0 " + s,
          "TP 'text=Src " + s + "' '1' 'NewSrcName'"};
}

// Destination `d` chosen while the router's last report for it was source `current`.
inline std::vector<std::string> destinationShown(int d, int current) {
  const std::string ds = std::to_string(d);
  const std::string cs = std::to_string(current);
  return {"TP 'text=" + ds + "' '1' 'Did'",
          "RN 7 1 " + ds,
          "TP 'text=Dst " + ds + "' '1' 'DestName'",
          "TP 'text=" + cs + "' '1' 'Old'",
          "RN 7 0 " + cs,
          "TP 'text=Src " + cs + "' '1' 'OldSrcName'"};
}

// Take armed from idle: enabled, and its flash timer started.
inline const std::vector<std::string> kArm = {"CE '1' 'Take'", "ET 1 1000"};

// Take armed again while it flashes: the timer restarts from ten ticks.
inline const std::vector<std::string> kRearm = {"ET 1", "TP 'statesheet=ZQ_TakeHigh' '1' 'Take'",
                                                "CE '1' 'Take'", "ET 1 1000"};

// Take pressed or Clear while Take flashes: the button goes high and off, the timer stops.
inline const std::vector<std::string> kStopFlashing = {"TP 'statesheet=ZQ_TakeHigh' '1' 'Take'",
                                                       "CD '1' 'Take'", "ET 1"};

// Both lists and all six displays back to nothing chosen.
inline const std::vector<std::string> kSelectionReset = {
    "TP 'select=-1' '1' 'Sources'",   "TP 'select=-1' '1' 'Destinations'",
    "TP 'text=-' '1' 'Old'",          "TP 'text=-' '1' 'New'",
    "TP 'text=-' '1' 'Did'",          "TP 'text=---' '1' 'OldSrcName'",
    "TP 'text=---' '1' 'NewSrcName'", "TP 'text=---' '1' 'DestName'"};

// The ten ticks of timer 1 after arming: alternating statesheets from "ZQ_TakeLow", then the
// timer stops and Take is disabled.
inline std::vector<std::string> tenTicksShown() {
  std::vector<std::string> texts;
  for (int left = 9; left >= 0; --left) {
    texts.push_back(left % 2 != 0 ? "TP 'statesheet=ZQ_TakeLow' '1' 'Take'"
                                  : "TP 'statesheet=ZQ_TakeHigh' '1' 'Take'");
  }
  texts.push_back("ET 1");
  texts.push_back("CD '1' 'Take'");
  return texts;
}

inline std::vector<step> ticks(int count, int timerId = 1) {
  return std::vector<step>(static_cast<std::size_t>(count), tick(timerId));
}

// One row of an event table: the steps that bring the panel into shape (not checked), the
// steps under test, and every command text they must send, in order.
struct panel_case {
  const char* name;
  std::vector<step> given;
  std::vector<step> when;
  std::vector<std::string> expected;
  router_answers router = {};
};

// Rows print as their names in test listings and failures.
inline void PrintTo(const panel_case& c, std::ostream* os) {
  *os << c.name;
}

inline std::string caseName(const ::testing::TestParamInfo<panel_case>& info) {
  return info.param.name;
}

// Runs one row against a freshly loaded module.
inline void runCase(const panel_case& c) {
  router_host host(c.router);
  loaded_module module(&host);
  ASSERT_TRUE(module.ok());
  {
    SCOPED_TRACE("given");
    apply(module, c.given);
  }
  host.clearTranscript();
  apply(module, c.when);
  EXPECT_EQ(lines(host.transcript()), lines(c.expected));
}

}  // namespace moduletest
