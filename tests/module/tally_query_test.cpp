// The tally of current crosspoints kept from the router's revertives, and the answers to
// host queries.
#include <gtest/gtest.h>

#include "module_harness.h"
#include "panel_texts.h"

namespace moduletest {
namespace {

class Revertives : public ::testing::TestWithParam<panel_case> {};

TEST_P(Revertives, SendExactlyTheseCommands) {
  runCase(GetParam());
}

const char kLow[] = "TP 'statesheet=ZQ_TakeLow' '1' 'Take'";
const char kHigh[] = "TP 'statesheet=ZQ_TakeHigh' '1' 'Take'";

// All four flag bytes set, were it written next to the table.
constexpr int kAllFlagsSet = 0x01010101;

INSTANTIATE_TEST_SUITE_P(
    Module, Revertives,
    ::testing::Values(
        panel_case{"ChosenDestinationRefreshed",
                   {choose("Destinations", 34)},
                   {revertive(7, 34, 12, "Camera 3")},
                   {"TP 'text=12' '1' 'Old'", "TP 'text=Camera 3' '1' 'OldSrcName'"}},
        panel_case{"SameRevertiveTwiceRefreshesTwice",
                   {choose("Destinations", 34)},
                   {revertive(7, 34, 12, "Camera 3"), revertive(7, 34, 12, "Camera 3")},
                   {"TP 'text=12' '1' 'Old'", "TP 'text=Camera 3' '1' 'OldSrcName'",
                    "TP 'text=12' '1' 'Old'", "TP 'text=Camera 3' '1' 'OldSrcName'"}},
        panel_case{"EmptyTextShownEmpty",
                   {choose("Destinations", 34)},
                   {revertive(7, 34, 12, "")},
                   {"TP 'text=12' '1' 'Old'", "TP 'text=' '1' 'OldSrcName'"}},
        panel_case{"FlashingGoesOnUntouched",
                   flashing(12, 34),
                   {revertive(7, 34, 5, "Camera 5"), tick(1)},
                   {"TP 'text=5' '1' 'Old'", "TP 'text=Camera 5' '1' 'OldSrcName'", kLow}},
        panel_case{"OtherDestinationOnlyStored",
                   {choose("Destinations", 35)},
                   {revertive(7, 34, 12, "Camera 3"), choose("Destinations", 34)},
                   destinationShown(34, 12)},
        panel_case{"NothingChosenOnlyStored",
                   {},
                   {revertive(7, 34, 12, "Camera 3"), choose("Destinations", 34)},
                   destinationShown(34, 12)},
        panel_case{"AfterNoEntryOnlyStored",
                   {choose("Destinations", 34), choose("Destinations", -1)},
                   {revertive(7, 34, 12, "Camera 3")},
                   {}},
        // The revertive that answers a Take finds the blanks that Take wrote, and leaves them.
        panel_case{"AfterTakeOnlyStored",
                   seq({flashing(12, 34), {press("Take")}}),
                   {revertive(7, 34, 12, "Camera 3"), choose("Destinations", 34)},
                   destinationShown(34, 12)},
        panel_case{
            "LatestReportWins",
            {},
            {revertive(7, 34, 12, "a"), revertive(7, 34, 13, "b"), choose("Destinations", 34)},
            destinationShown(34, 13)},
        panel_case{"OtherDeviceIgnored",
                   {choose("Destinations", 34)},
                   {revertive(8, 34, 12, "Camera 3"), choose("Destinations", 34)},
                   destinationShown(34, 0)},
        panel_case{"IndexZeroStored",
                   {},
                   {revertive(7, 0, 9, "VT 9"), choose("Destinations", 0)},
                   destinationShown(0, 9)},
        panel_case{"NoRouterTakesDeviceZero",
                   {choose("Destinations", 34)},
                   {revertive(0, 34, 12, "Camera 3"), revertive(7, 34, 13, "Camera 4")},
                   {"TP 'text=12' '1' 'Old'", "TP 'text=Camera 3' '1' 'OldSrcName'"},
                   {nullptr, true}},
        // Outside the table nothing is kept, but the chosen destination is still refreshed.
        panel_case{"OutsideTheTableRefreshesButIsNotKept",
                   {choose("Destinations", 200)},
                   {revertive(7, 200, 12, "Camera 3"), choose("Destinations", 200)},
                   {"TP 'text=12' '1' 'Old'", "TP 'text=Camera 3' '1' 'OldSrcName'",
                    "TP 'text=200' '1' 'Did'", "RN 7 1 200", "TP 'text=Dst 200' '1' 'DestName'",
                    "TP 'text=-' '1' 'Old'", "TP 'text=---' '1' 'OldSrcName'"}},
        // Were these written past the table, they would set the chosen flags and Take would
        // arm on the first choice.
        panel_case{"AboveTheTableTouchesNothing",
                   {},
                   {revertive(7, 129, kAllFlagsSet, ""), revertive(7, 130, kAllFlagsSet, ""),
                    revertive(7, 100000, kAllFlagsSet, ""), choose("Sources", 12),
                    choose("Destinations", 128)},
                   seq({sourceShown(12), destinationShown(128, 0), kArm})},
        // Were these written before the table, the tick would count from 5 and Take would
        // route 12 to 34.
        panel_case{"BelowTheTableTouchesNothing",
                   {},
                   {revertive(7, -1, 5, ""), revertive(7, -2, 34, ""), revertive(7, -3, 12, ""),
                    revertive(7, -100000, 1, ""), tick(1), press("Take")},
                   {kLow, kHigh, "CD '1' 'Take'"}}),
    caseName);

// Each destination of the router keeps its own current source.
TEST(Tally, EveryDestinationKeepsItsOwnSource) {
  router_host host;
  loaded_module module(&host);
  ASSERT_TRUE(module.ok());
  for (int d = 0; d <= 128; ++d) {
    module.revertive(7, d, 500 + d, "");
  }
  host.clearTranscript();
  std::vector<std::string> expected;
  for (int d = 0; d <= 128; ++d) {
    module.control("1", "Destinations", "select=" + std::to_string(d));
    expected = seq({expected, destinationShown(d, 500 + d)});
  }
  EXPECT_EQ(lines(host.transcript()), lines(expected));
}

// Every query is answered with nothing, which the host receives as null, and changes
// nothing: the tick after them is the first of the flashing.
TEST(Queries, AnsweredWithNothing) {
  panel_case c{"Queries",
               flashing(),
               {query(std::string("return=all")), query(std::string("return=none")),
                query(std::string("return")), query(std::string("_events")),
                query(std::string("_events=all")), query(std::string("_commands")),
                query(std::string("_commands.list=1")), query(std::string("status=all")),
                query(std::string("")), query(std::nullopt), tick(1)},
               {kLow}};
  runCase(c);
}

}  // namespace
}  // namespace moduletest
