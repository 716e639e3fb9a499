/*
 * Writes a session's state as an indented text picture: the panel with a line for each control,
 * then the routers with the crosspoints that differ from the initial ones, then the timers. Apart
 * from those initial routers, what it prints comes from one session_state taken at the start. With
 * no panel shown, a single line says so, and routers and timers are left out.
 */
#include "panelhost/screen.h"

#include <iomanip>

#include "panelhost/host_session.h"
#include "panelhost/text_rules.h"

namespace panelhost {

using detail::quote;

void printScreen(const host_session& session, std::ostream& out) {
  const session_state s = session.state();
  if (s.panel.empty()) {
    out << "  (no layout shown)\n";
    return;
  }
  out << "  +-- panel " << s.panel << ": " << s.title << "  (clock " << s.nowMs << " ms)\n";
  for (const control_state& c : s.controls) {
    // std::left stays set on the stream until changed, while a setw holds for the next item only;
    // hence the std::right that ends the line.
    out << "  | " << std::left << std::setw(14) << c.name << std::setw(7) << c.kind << " ";
    const auto prop = [&c](const char* name) -> std::string {
      const auto found = c.properties.find(name);
      return found == c.properties.end() ? std::string() : found->second;
    };
    if (c.kind == "list") {
      const std::string select = prop("select");
      int index = -1;
      detail::parseDecimal(select, index);
      // Entries count from 1, so index 3 shows items[2]; -1, 0 or a number past the list shows as
      // none chosen.
      if (index >= 1 && static_cast<std::size_t>(index) <= c.items.size()) {
        out << std::setw(4) << index << " " << quote(c.items[static_cast<std::size_t>(index - 1)]);
      } else {
        out << "(none chosen)";
      }
      out << "  [" << c.items.size() << " entries]";
    } else if (c.kind == "button") {
      // What the button says: the text the panel put on it, else its caption in the layout.
      std::string text = prop("text");
      if (text.empty()) {
        text = c.label.empty() ? c.name : c.label;
      }
      out << (c.enabled ? "[ enabled ]" : "[disabled ]") << " " << quote(text);
      const std::string sheet = prop("statesheet");
      if (!sheet.empty()) {
        out << "  " << sheet;
      }
    } else {
      out << quote(prop("text"));
      if (!c.enabled) {
        out << "  (disabled)";
      }
    }
    out << std::right << "\n";
  }
  for (const router_state& r : s.routers) {
    const device_config* start = session.host().initialRouters().byNumber(r.device);
    std::string changes;
    for (std::size_t d = 0; d < r.crosspoints.size(); ++d) {
      // A device the initial routers lack, or a crosspoint past the end of theirs, has nothing to
      // compare with and is listed as changed.
      if (start != nullptr && d < start->crosspoints.size() &&
          start->crosspoints[d] == r.crosspoints[d]) {
        continue;
      }
      const int src = r.crosspoints[d];
      // d counts from 0, destinations from 1: source 12 at d 33 is told as 34 <- 12. Source 0 has
      // no name to add.
      changes += "  " + std::to_string(d + 1) + " <- " + std::to_string(src);
      if (src >= 1 && static_cast<std::size_t>(src) <= r.sourceNames.size()) {
        changes += " " + quote(r.sourceNames[static_cast<std::size_t>(src - 1)]);
      }
    }
    if (!r.link.empty()) {
      out << "  +-- router " << r.device << " link to " << r.linkTarget << ": " << r.link << "\n";
    }
    out << "  +-- router " << r.device << " " << quote(r.name) << ": "
        << (changes.empty() ? std::string("no crosspoint changed") : "changed" + changes) << "\n";
  }
  out << "  +-- timers:";
  if (s.timers.empty()) {
    out << " none";
  }
  for (const timer_state& t : s.timers) {
    out << " " << t.id << " every " << t.intervalMs << " ms;";
  }
  out << "\n";
}

}  // namespace panelhost
