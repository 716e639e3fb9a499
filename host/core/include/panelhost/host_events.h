// The events a panel host sends a panel and the answers it gives, in one place, so that
// `run`, `replay` and `validate` drive a panel with exactly the same messages: a press of a
// button, a choice in a list, the queries every panel is asked, and TG's answer from a
// control's properties.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace panelhost {

// The message of a control event when the operator presses a button.
std::string pressMessage();
// The message of a control event when the operator chooses entry `index` of a list (1 for
// the first entry).
std::string chooseMessage(int index);

// What a choice of entry `index` leaves in the list's properties: its "select" (-1: none),
// which TG then answers.
void recordChoice(std::map<std::string, std::string>& properties, int index);

// TG's answer for `property` of a control whose properties are `properties`: "all" gives
// every property as "key=value" joined by commas, "enabled" the control's state as 0 or 1,
// any other name "name=value" (an empty value for a property the control lacks).
std::string textGetAnswer(const std::map<std::string, std::string>& properties,
                          const std::string& property, bool enabled);

// The queries a host asks every panel, in the order it asks them.
const std::vector<std::string>& hostQueries();

}  // namespace panelhost
