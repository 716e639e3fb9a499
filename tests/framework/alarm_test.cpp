// The alarm check in front of control events and the actions it applies to the alarm
// controls of panel "1".
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_panel.h"

namespace fwtest {
namespace {

using texts = std::vector<std::string>;

// Each handled event lists the controls again with this command before anything else is sent. A
// null or empty reply ends the action here, with no further commands.
const std::string kListAlarms = "XI '1' 'alm_'";
// The action goes out unchanged as the new alarm property, so "4" on alm_a gives TP 'alarm=4' '1'
// 'alm_a'. The panel is fixed at '1' even for events that come from another panel.
std::string setAlarm(const std::string& control, const std::string& action) {
  return "TP 'alarm=" + action + "' '1' '" + control + "'";
}
// Serves both as the key under which a canned reply is stored and as the command expected in the
// log, so the two can't drift apart.
std::string getValue(const std::string& control) {
  return "TG '1' '" + control + "' 'value'";
}
std::string setValue(const std::string& control, const std::string& value) {
  return "TP 'value=" + value + "' '1' '" + control + "'";
}

// Flattens the pieces in order, so a long expectation can keep one line per control.
texts join(std::initializer_list<texts> pieces) {
  texts all;
  for (const texts& piece : pieces) {
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

// Alarm controls alm_a at 1 and alm_b at 0: an acknowledgement moves only alm_a.
const std::map<std::string, std::optional<std::string>> kTwoControls = {{"alm_a", "value=1"},
                                                                        {"alm_b", "value=0"}};
// The action text reaches only the alarm property; the value written is 4 whether the action was
// "ack" or "4". alm_b is read too, but its 0 brings no write. Each control is finished before the
// next one starts.
texts acknowledgeTwo(const std::string& action) {
  return {kListAlarms,
          setAlarm("alm_a", action),
          getValue("alm_a"),
          setValue("alm_a", "4"),
          setAlarm("alm_b", action),
          getValue("alm_b")};
}
// For actions that are neither an acknowledgement nor a single character: the alarm property is
// set, and the value is neither read nor written.
texts onlyAlarmOnTwo(const std::string& action) {
  return {kListAlarms, setAlarm("alm_a", action), setAlarm("alm_b", action)};
}
// A level is written without reading the current value first, so the replies in kTwoControls go
// unused in these rows.
texts levelOnTwo(const std::string& action) {
  return {kListAlarms, setAlarm("alm_a", action), setValue("alm_a", action),
          setAlarm("alm_b", action), setValue("alm_b", action)};
}

// One control event together with the host's replies, and what must follow: the commands sent and
// whether the panel's own handler sees the event.
struct alarm_row {
  const char* name;
  bool enabled;
  const char* panel;
  const char* control;
  const char* message;
  std::optional<std::string> controlList;                    // reply to XI '1' 'alm_'
  std::map<std::string, std::optional<std::string>> values;  // reply to TG per control
  // Compared whole and in order; an empty list means that not even the listing command went out.
  texts sent;
  // True when the check lets the event through; such rows expect no commands, since an event is
  // either acted on or passed on.
  bool reachesHandler;
};

// The rows first cover events that pass through, then those that are taken. AckAll acts as action
// "4" whatever its message says. For ActionAll, "ack" and "4" acknowledge, any other single
// character is a level ("2" writes 2, "x" writes 0), and longer or empty actions such as "12" set
// no level. On acknowledgement the values -1, 1, 6 and 7 move to 4, while 0, 2, 3, 4, 5, a null
// reply, a reply for another property and "abc" stay; the 6 sits in the row named for values that
// are left.
std::vector<alarm_row> alarmRows() {
  const std::optional<std::string> two = std::string("alm_a,alm_b");
  return {
      {"disabled: ActionAll reaches the panel",
       false,
       "1",
       "ActionAll",
       "alarm=ack",
       two,
       kTwoControls,
       {},
       true},
      {"disabled: AckAll reaches the panel", false, "1", "AckAll", "", two, kTwoControls, {}, true},
      {"other controls reach the panel",
       true,
       "1",
       "Take",
       "alarm=ack",
       two,
       kTwoControls,
       {},
       true},
      {"ActionAll with another message name reaches the panel",
       true,
       "1",
       "ActionAll",
       "level=ack",
       two,
       kTwoControls,
       {},
       true},
      {"ActionAll needs the exact control name",
       true,
       "1",
       "actionall",
       "alarm=ack",
       two,
       kTwoControls,
       {},
       true},
      {"AckAll acknowledges, whatever its message", true, "1", "AckAll", "a.b=c", two, kTwoControls,
       acknowledgeTwo("4"), false},
      {"AckAll without a message", true, "1", "AckAll", "", two, kTwoControls, acknowledgeTwo("4"),
       false},
      {"ActionAll ack", true, "1", "ActionAll", "alarm=ack", two, kTwoControls,
       acknowledgeTwo("ack"), false},
      {"ActionAll 4 acknowledges like ack", true, "1", "ActionAll", "alarm=4", two, kTwoControls,
       acknowledgeTwo("4"), false},
      {"ActionAll 2 sets the level", true, "1", "ActionAll", "alarm=2", two, kTwoControls,
       levelOnTwo("2"), false},
      {"ActionAll 0 sets the level", true, "1", "ActionAll", "alarm=0", two, kTwoControls,
       levelOnTwo("0"), false},
      {"a one-character non-digit is level 0",
       true,
       "1",
       "ActionAll",
       "alarm=x",
       two,
       kTwoControls,
       {kListAlarms, setAlarm("alm_a", "x"), setValue("alm_a", "0"), setAlarm("alm_b", "x"),
        setValue("alm_b", "0")},
       false},
      {"two characters: no level", true, "1", "ActionAll", "alarm=12", two, kTwoControls,
       onlyAlarmOnTwo("12"), false},
      {"ACK is not ack", true, "1", "ActionAll", "alarm=ACK", two, kTwoControls,
       onlyAlarmOnTwo("ACK"), false},
      {"empty action: no level", true, "1", "ActionAll", "alarm=", two, kTwoControls,
       onlyAlarmOnTwo(""), false},
      {"ActionAll without a value", true, "1", "ActionAll", "alarm", two, kTwoControls,
       onlyAlarmOnTwo(""), false},
      {"another panel is taken and panel 1 addressed", true, "7", "ActionAll", "alarm=2", two,
       kTwoControls, levelOnTwo("2"), false},
      {"AckAll from another panel", true, "main", "AckAll", "", two, kTwoControls,
       acknowledgeTwo("4"), false},
      {"acknowledge moves 1, 7 and -1 to 4",
       true,
       "1",
       "AckAll",
       "",
       std::string("alm_1,alm_0,alm_5,alm_7,alm_m"),
       {{"alm_1", "value=1"},
        {"alm_0", "value=0"},
        {"alm_5", "value=5"},
        {"alm_7", "value=7"},
        {"alm_m", "value=-1"}},
       {kListAlarms, setAlarm("alm_1", "4"), getValue("alm_1"), setValue("alm_1", "4"),
        setAlarm("alm_0", "4"), getValue("alm_0"), setAlarm("alm_5", "4"), getValue("alm_5"),
        setAlarm("alm_7", "4"), getValue("alm_7"), setValue("alm_7", "4"), setAlarm("alm_m", "4"),
        getValue("alm_m"), setValue("alm_m", "4")},
       false},
      {"acknowledge leaves 2, 3, 4 and unreadable values",
       true,
       "1",
       "AckAll",
       "",
       std::string("alm_2,alm_3,alm_4,alm_6,alm_n,alm_t,alm_x"),
       {{"alm_2", "value=2"},
        {"alm_3", "value=3"},
        {"alm_4", "value=4"},
        {"alm_6", "value=6"},
        {"alm_n", std::nullopt},
        {"alm_t", "text=1"},
        {"alm_x", "value=abc"}},
       join({{kListAlarms},
             {setAlarm("alm_2", "4"), getValue("alm_2")},
             {setAlarm("alm_3", "4"), getValue("alm_3")},
             {setAlarm("alm_4", "4"), getValue("alm_4")},
             {setAlarm("alm_6", "4"), getValue("alm_6"), setValue("alm_6", "4")},
             {setAlarm("alm_n", "4"), getValue("alm_n")},
             {setAlarm("alm_t", "4"), getValue("alm_t")},
             {setAlarm("alm_x", "4"), getValue("alm_x")}}),
       false},
      {"no alarm controls: null reply",
       true,
       "1",
       "AckAll",
       "",
       std::nullopt,
       {},
       {kListAlarms},
       false},
      {"no alarm controls: empty reply",
       true,
       "1",
       "ActionAll",
       "alarm=2",
       std::string(""),
       {},
       {kListAlarms},
       false},
  };
}

// Every row gets a fresh panel and host, so the command log and the recorded calls hold that row's
// event alone.
TEST(AlarmCheck, ActsOrPassesOn) {
  for (const alarm_row& r : alarmRows()) {
    SCOPED_TRACE(r.name);
    debug_capture debug;  // an unreadable value writes textGet's line
    hosted_panel hosted;
    hosted.panel.alarmsEnabled = r.enabled;
    // The replies must be in place before the event is sent, because the action reads them while
    // notify runs.
    hosted.host.reply(kListAlarms, r.controlList);
    for (const auto& value : r.values) {
      hosted.host.reply(getValue(value.first), value.second);
    }
    control_event_data event(r.panel, r.control, r.message);

    hosted.monitor.notify(event.record(), kEventControl, r.name);
    EXPECT_EQ(hosted.host.commands(), r.sent);
    // Name and value are taken from the event's own record, so the expected call follows the way
    // the message was split. Control Take with "alarm=ack" gives "control 1 Take alarm=ack".
    const vexa_string name(event.record()->message->name);
    const vexa_string value(event.record()->message->value);
    const texts handled = {"control " + std::string(r.panel) + " " + r.control + " " + str(name) +
                           "=" + str(value)};
    EXPECT_EQ(hosted.panel.calls, r.reachesHandler ? handled : texts{});
  }
}

// Taking an event depends on the flag and the control name, not on a host being there: both events
// return null and neither reaches the handler.
TEST(AlarmCheck, WithoutAHostTheEventIsStillTaken) {
  test_panel panel(nullptr);
  panel.alarmsEnabled = true;
  control_event_data ack("1", "AckAll", "");
  control_event_data action("1", "ActionAll", "alarm=2");
  EXPECT_EQ(panel.notify(ack.record(), 2), nullptr);
  EXPECT_EQ(panel.notify(action.record(), 2), nullptr);
  EXPECT_EQ(panel.calls, texts{});
}

// The flag guards only the event path; a direct call acts although the check is off. The value 9
// lies above the 0 to 5 range and is acknowledged to 4, while action "3" is written as a level
// without a read. Both calls share one host, so their commands follow each other in one log.
TEST(AlarmAction, CalledDirectly) {
  hosted_panel hosted;
  hosted.host.reply(kListAlarms, std::string("alm_a"));
  hosted.host.reply(getValue("alm_a"), std::string("value=9"));
  hosted.call("alarmAction ack")->alarmAction("ack");
  hosted.call("alarmAction 3")->alarmAction("3");
  EXPECT_EQ(hosted.host.commands(),
            (texts{kListAlarms, setAlarm("alm_a", "ack"), getValue("alm_a"), setValue("alm_a", "4"),
                   kListAlarms, setAlarm("alm_a", "3"), setValue("alm_a", "3")}));
  EXPECT_FALSE(hosted.panel.alarmsEnabled) << "the framework never turns the check on";
}

}  // namespace
}  // namespace fwtest
