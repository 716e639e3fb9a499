/*
 * Turns a command, host event or warning into transcript text, told apart by a leading >, < or !.
 */
#include "panelhost/transcript.h"

#include "panelhost/text_rules.h"

namespace panelhost {

std::string transcriptLine(const command_record& command) {
  std::string line = "> " + command.text;
  // An empty reply still shows, as = "".
  if (command.replied) {
    line += "    = " + detail::quote(command.reply);
  }
  return line;
}

std::string transcriptLine(const host_event& event) {
  return "< " + event.text;
}

std::string transcriptLine(const host_warning& warning) {
  return "! " + warning.source + ": " + warning.text;
}

}  // namespace panelhost
