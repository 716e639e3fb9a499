// What a page is sent after its first state: only what changed, whatever the router's size.
#include <gtest/gtest.h>

#include <string>

#include "web_state.h"

namespace {

using nlohmann::json;
using panelhost::session_state;

// Baseline for the tests, which reach the controls by position: 0 is Sources, the only list, 1 is
// Take and 2 is New. The destination count sets the length of both crosspoints and
// destinationNames, so the two stay in step, and every crosspoint starts on source 1.
session_state panelOn(std::size_t destinations) {
  session_state state;
  state.layoutPath = "vur_orvel.vexa_ui";
  for (const char* name : {"Sources", "Take", "New"}) {
    panelhost::control_state control;
    control.name = name;
    control.kind = std::string(name) == "Sources" ? "list" : "button";
    state.controls.push_back(control);
  }
  state.controls[0].device = "VUR SDI Router";
  state.controls[0].items = {"Camera 1", "Camera 2"};
  panelhost::router_state router;
  router.name = "VUR SDI Router";
  router.device = 7;
  router.sources = 2;
  router.destinations = static_cast<int>(destinations);
  router.crosspoints.assign(destinations, 1);
  router.destinationNames.assign(destinations, "Monitor");
  state.routers = {router};
  return state;
}

// A flash tick: Take's statesheet and the command that set it.
session_state tick(session_state state, const char* sheet) {
  // The state came in by value, so the caller's copy stays as the "before" side of the comparison.
  ++state.version;
  state.controls[1].properties["statesheet"] = sheet;
  // The count is raised first and its new value becomes the command's number, so numbering starts
  // at 1 and count and last number agree.
  state.commands.push_back({++state.commandCount, "TP 'statesheet=x' '1' 'Take'", false, "", ""});
  return state;
}

TEST(StateDelta, CarriesOnlyTheControlsCrosspointsAndLinesThatChanged) {
  session_state before = panelOn(40);
  // This command is number 1 and is already in the earlier state; the one from tick becomes number
  // 2, the only one the delta's log may hold.
  before.commands.push_back({++before.commandCount, "PS", false, "", ""});
  session_state now = tick(before, "ZQ_TakeLow");
  now.routers[0].crosspoints[33] = 2;
  now.controls[2].enabled = false;
  now.warnings.push_back({++now.warningCount, "host", "a note"});

  json delta = panelhost::stateDeltaJson(before, now);
  EXPECT_FALSE(delta["reset"].get<bool>());
  // Stops here on a wrong count, because the checks below index into the array.
  ASSERT_EQ(delta["controls"].size(), 2u) << delta.dump();
  EXPECT_EQ(delta["controls"][0]["name"], "Take");
  EXPECT_EQ(delta["controls"][0]["props"]["statesheet"], "ZQ_TakeLow");
  EXPECT_EQ(delta["controls"][1]["name"], "New");
  EXPECT_FALSE(delta["controls"][1]["enabled"].get<bool>());
  // Destinations are numbered from 1 in the delta: index 33 now on source 2 goes out as [34, 2].
  EXPECT_EQ(delta["router"], json::parse(R"({"changes": [[34, 2]]})"));
  ASSERT_EQ(delta["log"].size(), 1u);
  EXPECT_EQ(delta["log"][0]["n"], 2);
  ASSERT_EQ(delta["warnings"].size(), 1u);

  // Nothing changed: nothing but the sequence number.
  json nothing = panelhost::stateDeltaJson(now, now);
  EXPECT_TRUE(nothing["controls"].empty());
  EXPECT_TRUE(nothing["router"]["changes"].empty());
  EXPECT_TRUE(nothing["log"].empty());
}

TEST(StateDelta, AFlashTickCostsTheSameOnEveryRouterSize) {
  std::size_t small = 0;
  for (std::size_t destinations : {128u, 4096u}) {
    session_state before = panelOn(destinations);
    std::size_t bytes =
        panelhost::stateDeltaJson(before, tick(before, "ZQ_TakeHigh")).dump().size();
    // The 128-destination run sets the reference size, which the 4096 run must match to the byte.
    if (small == 0) {
      small = bytes;
    }
    EXPECT_EQ(bytes, small) << destinations << " destinations";
    EXPECT_LT(bytes, 400u);
  }
}

TEST(StateDelta, ANewShapeIsSentWhole) {
  session_state before = panelOn(40);
  struct change {
    const char* what;
    void (*make)(session_state&);
  };
  // None of these changes touches version, so the reset has to follow from the contents
  // themselves.
  const change changes[] = {
      {"another layout", [](session_state& s) { s.layoutPath = "other.vexa_ui"; }},
      {"a control less", [](session_state& s) { s.controls.pop_back(); }},
      {"list entries renamed", [](session_state& s) { s.controls[0].items[1] = "VT 1"; }},
      {"a bigger router", [](session_state& s) { s.routers[0].crosspoints.push_back(1); }},
      {"a destination renamed", [](session_state& s) { s.routers[0].destinationNames[3] = "X"; }},
      {"no router", [](session_state& s) { s.routers.clear(); }},
  };
  for (const change& c : changes) {
    // A fresh copy for each case keeps one change from carrying over into the next.
    session_state now = before;
    c.make(now);
    json delta = panelhost::stateDeltaJson(before, now);
    EXPECT_TRUE(delta["reset"].get<bool>()) << c.what;
    EXPECT_TRUE(delta.contains("statesheets")) << c.what;
  }
}

}  // namespace
