// The simulator's command parser on arbitrary texts: it never throws or reads out of
// bounds, refuses with a reason, and whatever it accepts, written out again through the
// language's rows (writeCommand, as the module writes it), reads back to the same command.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "panelhost/command_parser.h"

namespace {

using panelhost::command_kind;
using panelhost::host_command;

bool same(const host_command& a, const host_command& b) {
  return a.kind == b.kind && a.panel == b.panel && a.control == b.control &&
         a.property == b.property && a.value == b.value && a.path == b.path && a.extra == b.extra &&
         a.selector == b.selector && a.name == b.name && a.routeText == b.routeText &&
         a.routeFlag == b.routeFlag && a.device == b.device && a.database == b.database &&
         a.index == b.index && a.first == b.first && a.last == b.last && a.add == b.add &&
         a.timerId == b.timerId && a.hasInterval == b.hasInterval && a.intervalMs == b.intervalMs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = vur_fuzz::asCString(data, size);
  const panelhost::parse_result parsed = panelhost::parseCommand(text.c_str());
  if (!parsed.ok) {
    FUZZ_CHECK(!parsed.error.empty(), "\"%s\" refused without a reason", text.c_str());
    return 0;
  }
  FUZZ_CHECK(parsed.error.empty(), "accepted with an error: %s", parsed.error.c_str());
  const host_command& c = parsed.command;
  // Read from the right: the panel and the control never hold a quote, whatever the first
  // field of TP holds.
  if (c.kind == command_kind::text_put || c.kind == command_kind::control_enable ||
      c.kind == command_kind::control_disable) {
    FUZZ_CHECK(c.control.find('\'') == std::string::npos &&
                   (c.kind != command_kind::text_put || c.panel.find('\'') == std::string::npos),
               "\"%s\": panel \"%s\", control \"%s\"", text.c_str(), c.panel.c_str(),
               c.control.c_str());
  }
  // PS has no field read from the right; with quotes inside its fields the text is
  // ambiguous, and the module never sends such a text.
  if (c.kind == command_kind::panel_show &&
      (c.panel + c.path + c.extra).find('\'') != std::string::npos) {
    return 0;
  }
  const std::string again = panelhost::writeCommand(c);
  const panelhost::parse_result reread = panelhost::parseCommand(again.c_str());
  FUZZ_CHECK(reread.ok, "\"%s\" was read, but its written-out form \"%s\" is refused: %s",
             text.c_str(), again.c_str(), reread.error.c_str());
  FUZZ_CHECK(same(c, reread.command), "\"%s\" and its written-out form \"%s\" differ", text.c_str(),
             again.c_str());
  return 0;
}
