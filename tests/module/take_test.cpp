// Take, Clear and the flashing of the Take button.
#include <gtest/gtest.h>

#include "module_harness.h"
#include "panel_texts.h"

namespace moduletest {
namespace {

// Drives the panel's Take and Clear buttons and its timer ticks, and compares the commands it
// sends. A panel_case gives the steps that bring the panel into a state, the steps under test, the
// commands expected from those second steps alone and, in one case, a router reply in place of the
// usual one. The fixture keeps no state, so a case must bring about whatever it needs through its
// own steps. Longer lists are joined with seq from pieces shared with other tests.
class TakeAndClear : public ::testing::TestWithParam<panel_case> {};

TEST_P(TakeAndClear, SendsExactlyTheseCommands) {
  runCase(GetParam());
}

// A tick lowers a count and shows low when the result is odd, high when it is even. Counting down
// from ten, the first tick leaves 9 and sends kLow, and the tenth leaves 0 and sends kHigh. So the
// run ends on the high look.
const char kLow[] = "TP 'statesheet=ZQ_TakeLow' '1' 'Take'";
const char kHigh[] = "TP 'statesheet=ZQ_TakeHigh' '1' 'Take'";
// Sent by a press of Take even when there is nothing to route. While Take flashes, a press sends
// it before "ET 1"; the tenth tick sends it after "ET 1".
const char kDisable[] = "CD '1' 'Take'";

// "ET 1" is expected only where the timer still runs: a press during the flashing sends it, a
// press after ten ticks or with nothing armed does not. Choosing source -1 while Take flashes has
// already stopped the timer, so the press after it sends just kHigh and kDisable. A routed Take
// and a Clear both forget the two choices, so a single new choice shows its names without arming.
// A choice after four ticks starts the count afresh, and ten full ticks follow instead of six.
INSTANTIATE_TEST_SUITE_P(
    Module, TakeAndClear,
    ::testing::Values(
        panel_case{
            "TakeWhileFlashingRoutes",
            flashing(12, 34),
            {press("Take")},
            {kHigh, kDisable, "ET 1", "RC 7 12 34 ',' 0", "TP 'select=-1' '1' 'Sources'",
             "TP 'select=-1' '1' 'Destinations'", "TP 'text=-' '1' 'Old'", "TP 'text=-' '1' 'New'",
             "TP 'text=-' '1' 'Did'", "TP 'text=---' '1' 'OldSrcName'",
             "TP 'text=---' '1' 'NewSrcName'", "TP 'text=---' '1' 'DestName'"}},
        panel_case{"TakeReadsNothingFromItsMessage",
                   flashing(3, 4),
                   {controlEvent("1", "Take", "value=0")},
                   seq({kStopFlashing, {"RC 7 3 4 ',' 0"}, kSelectionReset})},
        panel_case{"TakeAfterFlashingRanOutStillRoutes",
                   seq({flashing(12, 34), ticks(10)}),
                   {press("Take")},
                   seq({{kHigh, kDisable, "RC 7 12 34 ',' 0"}, kSelectionReset})},
        panel_case{"TakeWithoutRouterRoutesOnDeviceZero",
                   flashing(12, 34),
                   {press("Take")},
                   seq({kStopFlashing, {"RC 0 12 34 ',' 0"}, kSelectionReset}),
                   {nullptr, true}},
        // Refused: Take goes off, nothing is routed, and the selection stays, so the next
        // choice arms Take again.
        panel_case{"TakeWithSourceZeroRefused",
                   {choose("Sources", 0), choose("Destinations", 34)},
                   {press("Take"), choose("Destinations", 35)},
                   seq({kStopFlashing, destinationShown(35, 0), kArm})},
        panel_case{"TakeWithDestinationZeroRefused",
                   {choose("Sources", 12), choose("Destinations", 0)},
                   {press("Take")},
                   kStopFlashing},
        panel_case{"TakeWithNothingChosen", {}, {press("Take")}, {kHigh, kDisable}},
        panel_case{
            "TakeWithSourceOnly", {choose("Sources", 12)}, {press("Take")}, {kHigh, kDisable}},
        panel_case{"TakeAfterNoSourceChosen",
                   seq({flashing(), {choose("Sources", -1)}}),
                   {press("Take")},
                   {kHigh, kDisable}},
        panel_case{"SecondTakeRoutesNothing",
                   seq({flashing(), {press("Take")}}),
                   {press("Take")},
                   {kHigh, kDisable}},
        panel_case{"AfterTakeNothingIsChosen",
                   seq({flashing(), {press("Take")}}),
                   {choose("Sources", 5)},
                   sourceShown(5)},
        panel_case{"ClearWhileIdle", {}, {press("Clear")}, kSelectionReset},
        panel_case{"ClearAfterFlashingRanOut",
                   seq({flashing(), ticks(10)}),
                   {press("Clear")},
                   kSelectionReset},
        panel_case{"ClearWhileFlashing",
                   flashing(),
                   {press("Clear")},
                   seq({{kHigh, kDisable, "ET 1"}, kSelectionReset})},
        panel_case{"AfterClearNothingIsChosen",
                   seq({flashing(), {press("Clear")}}),
                   {choose("Destinations", 34)},
                   destinationShown(34, 0)},
        panel_case{
            "TenTicksThenTakeGoesOff",
            flashing(),
            ticks(10),
            {kLow, kHigh, kLow, kHigh, kLow, kHigh, kLow, kHigh, kLow, kHigh, "ET 1", kDisable}},
        // The count goes on below zero: -1 is odd, -2 even, and nothing more is stopped.
        panel_case{"TicksAfterTheTenth", seq({flashing(), ticks(10)}), ticks(2), {kLow, kHigh}},
        panel_case{"TickBeforeAnyArming", {}, {tick(1)}, {kLow}},
        panel_case{"ChoiceMidwayRestartsTheTenTicks", seq({flashing(), ticks(4)}),
                   seq({{choose("Destinations", 35)}, ticks(10)}),
                   seq({destinationShown(35, 0), kRearm, tenTicksShown()})},
        // Another timer is stopped and the flashing goes on where it was.
        panel_case{"OtherTimersStoppedWhileFlashing",
                   flashing(),
                   {tick(3), tick(0), tick(-2), tick(1)},
                   {"ET 3", "ET 0", "ET -2", kLow}},
        panel_case{"OtherTimerWhileIdle", {}, {tick(2)}, {"ET 2"}}),
    caseName);

}  // namespace
}  // namespace moduletest
