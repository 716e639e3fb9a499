// The source buttons panel through its module file, with the contract monitor as its host.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "panel_harness.h"

namespace sourcebuttons {
namespace {

// GoogleTest builds the test's name from this, so each case name must be unique in its table and
// hold only letters, digits and underscores.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

// The commands expected with the default answers, destination 34 on router 7. The destination's
// name is asked for and shown first, then each of the eight source buttons in turn, and the two
// commands that name the destination as a range, 34 to 34, come last.
std::vector<std::string> configuredStartup() {
  std::vector<std::string> commands = {"PS '1' '/panels/source_buttons.vexa_ui'",
                                       "TG '1' 'Dest' 'destination'", "SD 'VUR SDI Router'",
                                       "RN 7 1 34", "TP 'text=34 Out 34' '1' 'Dest'"};
  for (int source = 1; source <= 8; ++source) {
    const std::string number = std::to_string(source);
    commands.push_back("RN 7 0 " + number);
    commands.push_back("TP 'text=Camera " + number + "' '1' 'Src" + number + "'");
  }
  commands.push_back("RR 7 34 34");
  commands.push_back("RP 7 34 34");
  return commands;
}

struct startup_case {
  const char* name;
  host_answers answers;
  std::vector<std::string> expected;
};

// Gives GoogleTest a readable form of the row in place of a dump of its bytes. It is found by
// argument lookup, so it must stay in the namespace of the case type.
void PrintTo(const startup_case& row, std::ostream* out) {
  *out << row.name;
}

class Startup : public ::testing::TestWithParam<startup_case> {};

// A destination the layout does not give (no reply, another property, not a number, not
// above 0) and a router the host does not know leave the panel unconfigured: it says so and
// registers nothing.
TEST_P(Startup, SendsExactlyTheseCommands) {
  answering_host host(GetParam().answers);
  // The panel is declared after the host and so destroyed before it; it holds a pointer to the
  // host, which must still be alive while the panel is deleted.
  loaded_panel panel(&host);
  ASSERT_TRUE(panel.ok());
  EXPECT_EQ(lines(host.transcript()), lines(GetParam().expected));
}

// The router is asked for even when the destination is already known to be missing, so these three
// commands open every unconfigured startup.
const std::vector<std::string> kUnconfiguredHead = {"PS '1' '/panels/source_buttons.vexa_ui'",
                                                    "TG '1' 'Dest' 'destination'",
                                                    "SD 'VUR SDI Router'"};

// After the shared opening comes just the text that says what is missing. The comparison is exact,
// so a name request or a registration after it would fail the test.
std::vector<std::string> unconfigured(const char* text) {
  std::vector<std::string> commands = kUnconfiguredHead;
  commands.push_back(std::string("TP 'text=") + text + "' '1' 'Dest'");
  return commands;
}

// The second value of each row's answers is the router's reply. It stays "7" while the destination
// is at fault, and only the last row pairs a good destination with no router.
INSTANTIATE_TEST_SUITE_P(
    SourceButtons, Startup,
    ::testing::Values(
        startup_case{"Configured", {}, configuredStartup()},
        startup_case{"NoReplyToTheProperty", {nullptr, "7"}, unconfigured("no destination")},
        startup_case{"ReplyForAnotherProperty", {"value=34", "7"}, unconfigured("no destination")},
        startup_case{
            "DestinationNotANumber", {"destination=abc", "7"}, unconfigured("no destination")},
        startup_case{"DestinationZero", {"destination=0", "7"}, unconfigured("no destination")},
        startup_case{
            "DestinationNegative", {"destination=-3", "7"}, unconfigured("no destination")},
        startup_case{"NoRouter", {"destination=34", nullptr}, unconfigured("no router")}),
    caseName<startup_case>);

// `answers` stands last with a default, so a row can leave it out and get a configured panel; only
// the unconfigured rows give it.
struct event_case {
  const char* name;
  std::function<void(loaded_panel&)> before;  // its commands are not looked at
  std::function<void(loaded_panel&)> events;
  std::vector<std::string> expected;
  host_answers answers = {};
};

void PrintTo(const event_case& row, std::ostream* out) {
  *out << row.name;
}

class Events : public ::testing::TestWithParam<event_case> {};

TEST_P(Events, SendExactlyTheseCommands) {
  answering_host host(GetParam().answers);
  loaded_panel panel(&host);
  ASSERT_TRUE(panel.ok());
  // An empty `before`, written as {} in a row, tests false and is skipped; calling it would throw.
  if (GetParam().before) {
    GetParam().before(panel);
  }
  // Drops the startup commands and those of `before`, while the panel keeps the state they brought
  // it to, such as locked or lit.
  host.clearTranscript();
  GetParam().events(panel);
  EXPECT_EQ(lines(host.transcript()), lines(GetParam().expected));
}

// One press of this button toggles the lock, so used as `before` it leaves a freshly started panel
// locked.
void lock(loaded_panel& panel) {
  panel.press("Lock");
}

// Reports source 3 on router 7, destination 34, the pair the default answers configure. The
// arguments name the destination before the source, whereas the RC command has the source first:
// "RC 7 3 34" routes source 3 to destination 34.
void route3(loaded_panel& panel) {
  panel.revertive(7, 34, 3, "Camera 3");
}

INSTANTIATE_TEST_SUITE_P(
    SourceButtons, Events,
    ::testing::Values(
        event_case{
            "PressRoutesAtOnce", {}, [](loaded_panel& p) { p.press("Src3"); }, {"RC 7 3 34 ',' 0"}},
        // The message is not read: any control event of a source button is a press.
        event_case{"AnyMessageIsAPress",
                   {},
                   [](loaded_panel& p) {
                     p.control("1", "Src8", "");
                     p.control("1", "Src1", "clicked");
                   },
                   {"RC 7 8 34 ',' 0", "RC 7 1 34 ',' 0"}},
        event_case{"NoButtonOfThatName",
                   {},
                   [](loaded_panel& p) {
                     // Names close to the valid Src1 to Src8: one below, one above, no number, one
                     // that begins like Src1, another letter case, and an item of the panel that
                     // is no source button.
                     for (const char* name : {"Src0", "Src9", "Src", "Src10", "src1", "Dest"}) {
                       p.press(name);
                     }
                   },
                   {}},
        event_case{
            "AnotherPanel", {}, [](loaded_panel& p) { p.control("2", "Src1", "press=1"); }, {}},
        event_case{"LockedPressRoutesNothing", lock, [](loaded_panel& p) { p.press("Src2"); }, {}},
        event_case{"LockShowsItself",
                   {},
                   [](loaded_panel& p) {
                     // The first press locks and the second unlocks. Each sends a text and then a
                     // statesheet, so two presses give four commands.
                     p.press("Lock");
                     p.press("Lock");
                   },
                   {"TP 'text=Locked' '1' 'Lock'", "TP 'statesheet=SB_Locked' '1' 'Lock'",
                    "TP 'text=Lock' '1' 'Lock'", "TP 'statesheet=SB_Dark' '1' 'Lock'"}},
        event_case{"UnlockedPressRoutesAgain",
                   [](loaded_panel& p) {
                     p.press("Lock");
                     p.press("Lock");
                   },
                   [](loaded_panel& p) { p.press("Src2"); },
                   {"RC 7 2 34 ',' 0"}},
        event_case{"UnconfiguredPressRoutesNothing",
                   {},
                   [](loaded_panel& p) { p.press("Src2"); },
                   {},
                   {nullptr, "7"}},
        event_case{"RevertiveLightsItsSource",
                   {},
                   route3,
                   {"TP 'text=3 Camera 3' '1' 'Current'", "TP 'statesheet=SB_Lit' '1' 'Src3'"}},
        event_case{"LightMovesToTheNewSource",
                   route3,
                   [](loaded_panel& p) { p.revertive(7, 34, 8, "Camera 8"); },
                   {"TP 'text=8 Camera 8' '1' 'Current'", "TP 'statesheet=SB_Dark' '1' 'Src3'",
                    "TP 'statesheet=SB_Lit' '1' 'Src8'"}},
        event_case{
            "SameSourceKeepsTheLight", route3, route3, {"TP 'text=3 Camera 3' '1' 'Current'"}},
        event_case{"SourceWithoutAButtonDarkensAll",
                   route3,
                   [](loaded_panel& p) { p.revertive(7, 34, 9, "Camera 9"); },
                   {"TP 'text=9 Camera 9' '1' 'Current'", "TP 'statesheet=SB_Dark' '1' 'Src3'"}},
        event_case{"RevertivesOfOthersIgnored",
                   {},
                   [](loaded_panel& p) {
                     // Each of these differs from the panel's own pair in one number, first the
                     // router (8 for 7), then the destination (33 for 34), so both have to match.
                     p.revertive(8, 34, 3, "Camera 3");
                     p.revertive(7, 33, 3, "Camera 3");
                   },
                   {}},
        event_case{"UnconfiguredIgnoresRevertives", {}, route3, {}, {"destination=0", "7"}},
        event_case{"TickStopsItsTimer", {}, [](loaded_panel& p) { p.tick(4); }, {"ET 4"}}),
    caseName<event_case>);

TEST(SourceButtonsQueries, AnswerWhatThePanelKnows) {
  answering_host host;
  loaded_panel panel(&host);
  ASSERT_TRUE(panel.ok());
  // "return=all" lists the property names one a line, and those names are then queried one by one.
  // An unknown name gives no reply at all, which differs from the "0" of a known property without
  // a value yet, such as the source before its first revertive.
  EXPECT_EQ(panel.query("return=all"), "destination\nsource\nlocked");
  EXPECT_EQ(panel.query("return=other"), std::nullopt);
  EXPECT_EQ(panel.query("destination"), "34");
  EXPECT_EQ(panel.query("source"), "0");
  route3(panel);
  EXPECT_EQ(panel.query("source"), "3");
  EXPECT_EQ(panel.query("locked"), "0");
  lock(panel);
  EXPECT_EQ(panel.query("locked"), "1");
  EXPECT_EQ(panel.query("colour"), std::nullopt);
  EXPECT_EQ(panel.query(""), std::nullopt);
}

// Without a destination the property still has an answer, "0", and not a missing reply. Valid
// destinations are above 0, so the two cannot be confused.
TEST(SourceButtonsQueries, UnconfiguredAnswersDestinationZero) {
  answering_host host({nullptr, "7"});
  loaded_panel panel(&host);
  ASSERT_TRUE(panel.ok());
  EXPECT_EQ(panel.query("destination"), "0");
}

// Without a host the panel sends nothing, and every event and its deletion are harmless.
TEST(SourceButtonsNullHost, EventsAndDeletionDoNothing) {
  loaded_panel panel(nullptr);
  ASSERT_TRUE(panel.ok());
  panel.press("Src1");
  panel.press("Lock");
  // An unconfigured panel gives its destination as 0, so a revertive with zeros comes nearest to
  // matching one that never had a host to ask. The deletion in the test's name happens when
  // `panel` goes out of scope.
  panel.revertive(0, 0, 1, "Camera 1");
  panel.tick(1);
}

}  // namespace
}  // namespace sourcebuttons
