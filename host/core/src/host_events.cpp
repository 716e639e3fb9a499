/*
 * Builds the texts for a press and a choice, and answers property queries from a map in which the
 * latest choice is kept as "select".
 */
#include "panelhost/host_events.h"

namespace panelhost {

std::string pressMessage() {
  return "press=1";
}

std::string chooseMessage(int index) {
  return "select=" + std::to_string(index);
}

void recordChoice(std::map<std::string, std::string>& properties, int index) {
  properties["select"] = std::to_string(index);
}

std::string textGetAnswer(const std::map<std::string, std::string>& properties,
                          const std::string& property, bool enabled) {
  if (property == "all") {
    std::string all;
    // The map's order sorts the answer by key: text=A and select=3 give "select=3,text=A"; an
    // empty map gives an empty text.
    for (const auto& [key, value] : properties) {
      all += (all.empty() ? "" : ",") + key + "=" + value;
    }
    return all;
  }
  // Answered from the argument, even if the map holds an "enabled" entry.
  if (property == "enabled") {
    return std::string("enabled=") + (enabled ? "1" : "0");
  }
  // A missing property answers like an empty one, e.g. "text=".
  const auto found = properties.find(property);
  return property + "=" + (found != properties.end() ? found->second : "");
}

const std::vector<std::string>& hostQueries() {
  static const std::vector<std::string> queries = {"return=all", "_events", "_commands"};
  return queries;
}

}  // namespace panelhost
