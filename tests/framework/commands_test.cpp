// The host command wrappers: the exact text each sends, what it reads from the reply, and
// what it hands back (the contract monitor in front of the host fails the test on any breach
// of the reply rules).
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_panel.h"

namespace fwtest {
namespace {

using texts = std::vector<std::string>;

// Each row runs against its own panel and host, and the whole list of commands is compared. A
// wrapper that sends a second command, or none, therefore fails just as one with a wrong text
// does.
TEST(Commands, ExactTexts) {
  struct row {
    const char* name;
    // Handed to the panel's constructor. Among these rows it changes the text for loadPanel alone,
    // so the others leave it empty.
    const char* basePath;
    // Results of the wrapper are ignored here; the tests further down check what is made of a
    // reply.
    std::function<void(test_panel&)> call;
    const char* sent;
  };
  // Rows with a percent sign pin that fields are filled in once and not scanned again: if inserted
  // text were rescanned, the %2 in 'text=%2%3' would be replaced by another field. The loadPanel
  // rows pin the joining separator: it follows the last one already in the base path, so
  // "C:/VEXA\panels" gains a backslash and "/p%1" a slash, while "/srv/" and an empty path gain
  // nothing. makeRoute puts a comma before its text even when the text is empty, and startTimer
  // with interval 0 sends the same text as stopTimer.
  const row rows[] = {
      {"textPut, property form", "", [](test_panel& p) { p.textPut("text", "12", "1", "New"); },
       "TP 'text=12' '1' 'New'"},
      {"textPut, text form", "", [](test_panel& p) { p.textPut("text=---", "1", "DestName"); },
       "TP 'text=---' '1' 'DestName'"},
      {"textPut, fields go in unchanged", "",
       [](test_panel& p) { p.textPut("a%2b", "%1", "it's"); }, "TP 'a%2b' '%1' 'it's'"},
      {"textPut, placeholders in a value", "",
       [](test_panel& p) { p.textPut("text", "%2%3", "1", "%1"); }, "TP 'text=%2%3' '1' '%1'"},
      {"textPut, empty fields", "", [](test_panel& p) { p.textPut("", "", "", ""); },
       "TP '=' '' ''"},
      {"textGet: property is the last field", "",
       [](test_panel& p) {
         // textGet answers through its last argument, so the row needs a variable to receive it.
         // The property is the first argument but the last field sent.
         vexa_string value;
         p.textGet("value", "1", "alm_a", value);
       },
       "TG '1' 'alm_a' 'value'"},
      {"enableControl", "", [](test_panel& p) { p.enableControl("1", "Take"); }, "CE '1' 'Take'"},
      {"disableControl", "", [](test_panel& p) { p.disableControl("1", "Take"); }, "CD '1' 'Take'"},
      {"loadPanel, no base path, no extra", "",
       [](test_panel& p) { p.loadPanel("1", "vur_orvel.vexa_ui", ""); },
       "PS '1' 'vur_orvel.vexa_ui'"},
      {"loadPanel, base path", "C:\\VEXA\\panels",
       [](test_panel& p) { p.loadPanel("1", "vur_orvel.vexa_ui", ""); },
       "PS '1' 'C:\\VEXA\\panels\\vur_orvel.vexa_ui'"},
      {"loadPanel, base path of both separators, a backslash last", "C:/VEXA\\panels",
       [](test_panel& p) { p.loadPanel("1", "f", ""); }, "PS '1' 'C:/VEXA\\panels\\f'"},
      {"loadPanel, base path ending in /", "/srv/",
       [](test_panel& p) { p.loadPanel("1", "f.vexa_ui", ""); }, "PS '1' '/srv/f.vexa_ui'"},
      {"loadPanel, extra", "", [](test_panel& p) { p.loadPanel("1", "f", "x"); }, "PS '1' 'f' 'x'"},
      {"loadPanel, %1 in the base path", "/p%1", [](test_panel& p) { p.loadPanel("1", "f", "x"); },
       "PS '1' '/p%1/f' 'x'"},
      {"listControls", "", [](test_panel& p) { p.listControls("1", "alm_"); }, "XI '1' 'alm_'"},
      {"listControls, %2 in the panel", "", [](test_panel& p) { p.listControls("%2", "alm_"); },
       "XI '%2' 'alm_'"},
      {"lookupDevice", "",
       [](test_panel& p) { p.lookupDevice("VUR SDI Router", nullptr, nullptr); },
       "SD 'VUR SDI Router'"},
      {"makeRoute", "", [](test_panel& p) { p.makeRoute(7, 12, 34, "", false); },
       "RC 7 12 34 ',' 0"},
      {"makeRoute, flag and text", "", [](test_panel& p) { p.makeRoute(7, 12, 34, "ab", true); },
       "RC 7 12 34 ',ab' 1"},
      {"makeRoute, %5 in the text", "", [](test_panel& p) { p.makeRoute(1, 2, 3, "%5", false); },
       "RC 1 2 3 ',%5' 0"},
      {"makeRoute, extreme numbers", "",
       [](test_panel& p) { p.makeRoute(INT_MIN, INT_MAX, -1, "", false); },
       "RC -2147483648 2147483647 -1 ',' 0"},
      {"lookupName, source", "",
       [](test_panel& p) {
         // Receives the name by reference; what ends up in it is checked in
         // LookupNameAndLoadPanelReplies.
         vexa_string name;
         p.lookupName(7, 0, 12, name);
       },
       "RN 7 0 12"},
      {"lookupName, destination", "",
       [](test_panel& p) {
         vexa_string name;
         p.lookupName(7, 1, 34, name);
       },
       "RN 7 1 34"},
      {"lookupName, extreme numbers", "",
       [](test_panel& p) {
         vexa_string name;
         p.lookupName(INT_MIN, INT_MAX, INT_MIN, name);
       },
       "RN -2147483648 2147483647 -2147483648"},
      {"registerRevertives", "", [](test_panel& p) { p.registerRevertives(7, 1, 128, false); },
       "RR 7 1 128"},
      {"registerRevertives, add", "", [](test_panel& p) { p.registerRevertives(7, 1, 128, true); },
       "RR 7 1 128 'ADD'"},
      {"registerRevertives, extreme numbers", "",
       [](test_panel& p) { p.registerRevertives(INT_MIN, INT_MAX, INT_MIN, true); },
       "RR -2147483648 2147483647 -2147483648 'ADD'"},
      {"pollRevertives", "", [](test_panel& p) { p.pollRevertives(7, 1, 128); }, "RP 7 1 128"},
      {"pollRevertives, extreme numbers", "",
       [](test_panel& p) { p.pollRevertives(INT_MIN, INT_MIN, INT_MAX); },
       "RP -2147483648 -2147483648 2147483647"},
      {"startTimer", "", [](test_panel& p) { p.startTimer(1, 1000); }, "ET 1 1000"},
      {"startTimer, interval 0 stops", "", [](test_panel& p) { p.startTimer(1, 0); }, "ET 1"},
      {"startTimer, extreme numbers", "", [](test_panel& p) { p.startTimer(INT_MIN, INT_MAX); },
       "ET -2147483648 2147483647"},
      {"stopTimer", "", [](test_panel& p) { p.stopTimer(1); }, "ET 1"},
      {"stopTimer, extreme id", "", [](test_panel& p) { p.stopTimer(INT_MIN); }, "ET -2147483648"},
  };
  debug_capture debug;  // textGet's unmatched default reply
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh host for each row starts with an empty command list, so rows cannot affect one
    // another.
    hosted_panel hosted(r.basePath);
    r.call(*hosted.call(r.name));
    EXPECT_EQ(hosted.host.commands(), texts{r.sent});
  }
}

// The reply is split at its first '=' and the left part must equal the requested property, case
// included. "value=a=b" thus gives "a=b", while "text=1" asked for as "value" gives an empty value
// and one debug line. The property "all" skips the split and the comparison and takes the reply
// whole.
TEST(Commands, TextGetReadsTheReply) {
  struct row {
    const char* name;
    const char* property;
    // std::nullopt scripts a null reply, which is not the same as an empty one: for the property
    // "value" both give an empty value, but only the empty reply is reported as a mismatch.
    std::optional<std::string> reply;
    const char* value;
    texts debugLines;
  };
  // Builds the expected mismatch line. Control and panel are fixed because every row asks for
  // control alm_a on panel 1.
  auto line = [](const std::string& returned, const std::string& requested,
                 const std::string& whole) {
    return "textGet: value returned \"" + returned + "\" was not the value requested \"" +
           requested + "\" (value returned was \"" + whole +
           "\" from control \"alm_a\", on panel \"1\")";
  };
  const row rows[] = {
      {"all takes the whole reply", "all", "value=1", "value=1", {}},
      {"all takes an empty reply", "all", "", "", {}},
      {"the named property's value", "value", "value=1", "1", {}},
      {"value after the first =", "value", "value=a=b", "a=b", {}},
      {"empty value", "value", "value=", "", {}},
      {"reply without =", "value", "value", "", {}},
      {"null reply", "value", std::nullopt, "", {}},
      {"null reply, all", "all", std::nullopt, "", {}},
      {"another property", "value", "text=1", "", {line("text", "value", "text=1")}},
      {"case counts", "Value", "value=1", "", {line("value", "Value", "value=1")}},
      {"empty reply", "value", "", "", {line("", "value", "")}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Made anew for each row, so that lines from an earlier row do not count towards this one.
    debug_capture debug;
    hosted_panel hosted;
    const std::string command = std::string("TG '1' 'alm_a' '") + r.property + "'";
    hosted.host.reply(command, r.reply);
    // Starts non-empty to prove that textGet overwrites the old content even when the reply is
    // null or names another property.
    vexa_string value("stale");
    hosted.call()->textGet(r.property, "1", "alm_a", value);
    EXPECT_EQ(str(value), r.value);
    EXPECT_EQ(debug.lines, r.debugLines);
    EXPECT_EQ(hosted.host.commands(), texts{command});
  }
}

// Spells the line out in full, with a control and panel other than those in the table above, so
// that swapped or hard-wired fields would show.
TEST(Commands, TextGetDiagnosticLine) {
  debug_capture debug;
  hosted_panel hosted;
  hosted.host.reply("TG 'P2' 'Gain' 'value'", std::string("level=-3"));
  vexa_string value;
  hosted.call()->textGet("value", "P2", "Gain", value);
  EXPECT_EQ(debug.lines,
            texts{"textGet: value returned \"level\" was not the value requested \"value\" (value "
                  "returned was \"level=-3\" from control \"Gain\", on panel \"P2\")"});
}

// The reply is split at commas and keeps the host's order, unsorted. An empty reply must give no
// controls at all, not one control with an empty name.
TEST(Commands, ListControlsReadsTheReply) {
  struct row {
    const char* name;
    std::optional<std::string> reply;
    texts controls;
  };
  const row rows[] = {
      {"in the order listed", "alm_3,alm_1,alm_2", {"alm_3", "alm_1", "alm_2"}},
      {"one control", "alm_1", {"alm_1"}},
      {"empty reply", "", {}},
      {"null reply", std::nullopt, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    hosted_panel hosted;
    hosted.host.reply("XI '1' 'alm_'", r.reply);
    // Held in a variable because begin() and end() have to come from the same list; two calls
    // would give iterators into two different lists.
    const vexa_stringlist controls = hosted.call()->listControls("1", "alm_");
    texts names;
    for (vexa_stringlistIterator it = controls.begin(); it != controls.end(); ++it) {
      names.push_back(str(*it));
    }
    EXPECT_EQ(names, r.controls);
  }
}

TEST(Commands, LookupDeviceReadsTwoNumbers) {
  struct row {
    const char* name;
    std::optional<std::string> reply;
    // Tells whether there was a reply, not whether it held numbers: "router x" and an empty reply
    // are both found, with 0 and 0.
    bool found;
    int first;
    int second;
  };
  // Blanks and quotes both end a token, and a leading one leaves token 0 empty, so " 7" reads as 0
  // and 7. Within a token the leading number counts and the rest is dropped, as in "7x". Values
  // outside int are clamped: 2147483648 becomes INT_MAX.
  const row rows[] = {
      {"two numbers", "7 3", true, 7, 3},
      {"one number", "7", true, 7, 0},
      {"extra tokens", "7 3 9", true, 7, 3},
      {"leading blank: token 0 is empty", " 7", true, 0, 7},
      {"leading quote: token 0 is empty", "'7' 3", true, 0, 7},
      {"not numbers", "router x", true, 0, 0},
      {"number then letters", "7x 3y", true, 7, 3},
      {"signs", "-7 +3", true, -7, 3},
      {"empty reply", "", true, 0, 0},
      {"null reply", std::nullopt, false, 0, 0},
      {"int limits", "-2147483648 2147483647", true, INT_MIN, INT_MAX},
      {"beyond int saturates", "2147483648 -2147483649", true, INT_MAX, INT_MIN},
      {"far beyond int saturates", "99999999999999999999 -99999999999999999999", true, INT_MAX,
       INT_MIN},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    hosted_panel hosted;
    hosted.host.reply("SD 'VUR SDI Router'", r.reply);
    // No row expects 99, so a pass proves that both outputs were written, with 0 where no number
    // was found.
    int first = 99;
    int second = 99;
    EXPECT_EQ(hosted.call()->lookupDevice("VUR SDI Router", &first, &second), r.found);
    EXPECT_EQ(first, r.first);
    EXPECT_EQ(second, r.second);
  }
}

// Each output may be null independently of the other, and the one that is given still gets its own
// number: 7 is the first, 3 the second.
TEST(Commands, LookupDeviceWithoutOutputs) {
  hosted_panel hosted;
  hosted.host.reply("SD 'R'", std::string("7 3"));
  EXPECT_TRUE(hosted.call()->lookupDevice("R", nullptr, nullptr));
  int first = 99;
  EXPECT_TRUE(hosted.call()->lookupDevice("R", &first, nullptr));
  EXPECT_EQ(first, 7);
  int second = 99;
  EXPECT_TRUE(hosted.call()->lookupDevice("R", nullptr, &second));
  EXPECT_EQ(second, 3);
  // Three lookups of the same device send three commands, so no answer is remembered. The extra
  // parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(hosted.host.commands(), (texts{"SD 'R'", "SD 'R'", "SD 'R'"}));
}

TEST(Commands, LookupNameAndLoadPanelReplies) {
  hosted_panel hosted;
  hosted.host.reply("RN 7 0 12", std::string("Camera 12"));
  hosted.host.reply("RN 7 1 34", std::nullopt);  // must still be handed back, as null
  vexa_string name("old");
  hosted.call()->lookupName(7, 0, 12, name);
  EXPECT_EQ(str(name), "Camera 12");
  // Reuses the name filled by the lookup before it. Unlike textGet, which empties its value on a
  // null reply, lookupName must leave the text alone.
  hosted.call("the null name")->lookupName(7, 1, 34, name);
  EXPECT_EQ(str(name), "Camera 12") << "a null reply leaves the name as it was";

  hosted.host.reply("PS '1' 'missing'", std::nullopt);
  // No reply is scripted for this panel, so the host's default reply counts as success; the
  // scripted null reply below is what makes loadPanel return false.
  EXPECT_TRUE(hosted.call()->loadPanel("1", "found", ""));
  EXPECT_FALSE(hosted.call()->loadPanel("1", "missing", ""));
}

TEST(Commands, WithoutAHostNothingIsSentAndDefaultsAreGiven) {
  debug_capture debug;
  // Built directly, since hosted_panel would supply a host. Many calls below have no result to
  // compare; for them the test is that they return normally with a null host.
  test_panel panel(nullptr, "/p");
  panel.textPut("text", "1", "1", "New");
  panel.textPut("text=1", "1", "New");
  vexa_string value("stale");
  panel.textGet("all", "1", "New", value);
  EXPECT_EQ(str(value), "");
  panel.enableControl("1", "Take");
  panel.disableControl("1", "Take");
  // Without a host loadPanel reports success, although a null reply from a host means failure.
  EXPECT_TRUE(panel.loadPanel("1", "f", "x"));
  EXPECT_EQ(panel.listControls("1", "alm_").count(), 0u);
  int first = 99;
  int second = 99;
  // Not found, yet both outputs are still set to 0 rather than left at 99.
  EXPECT_FALSE(panel.lookupDevice("R", &first, &second));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_FALSE(panel.lookupDevice("R", nullptr, nullptr));
  panel.makeRoute(7, 12, 34, "", false);
  vexa_string name("kept");
  panel.lookupName(7, 0, 12, name);
  EXPECT_EQ(str(name), "kept");
  panel.registerRevertives(7, 1, 128, true);
  panel.pollRevertives(7, 1, 128);
  panel.startTimer(1, 1000);
  panel.stopTimer(1);
  panel.alarmAction("ack");
  EXPECT_EQ(debug.lines, texts{});
}

// Called on the class, so it needs neither panel nor host. Placeholders pick their text by number,
// not by position: "%2 before %1" with "one" and "two" gives "two before one". Texts without a
// matching placeholder are dropped.
TEST(Commands, DebugMessageFillsNinePlaceholders) {
  debug_capture debug;
  test_panel::debugMessage("%1|%2|%3|%4|%5|%6|%7|%8|%9", "a", "b", "c", "d", "e", "f", "g", "h",
                           "i");
  test_panel::debugMessage("only %1 and %2", "x", "y", "", "", "", "", "", "", "");
  test_panel::debugMessage("%2 before %1", "one", "two", "", "", "", "", "", "", "");
  EXPECT_EQ(debug.lines, (texts{"a|b|c|d|e|f|g|h|i", "only x and y", "two before one"}));
}

}  // namespace
}  // namespace fwtest
