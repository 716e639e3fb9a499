// The simulator's layout reader on arbitrary files: it never throws or crashes, a refusal
// names the file with a line and column inside it, and an accepted layout keeps the rules
// the host relies on (named, unique controls of a known kind, names without control
// characters, statesheets that exist).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "host_readers_support.h"
#include "panelhost/layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string origin = "panel.vexa_ui";
  const panelhost::layout_result read = panelhost::parseLayout(text, origin);
  if (!read.ok) {
    vur_fuzz::checkRefusal(read.error, origin, text, true);
    return 0;
  }
  std::set<std::string> names;
  for (const panelhost::layout_control& c : read.layout.controls) {
    FUZZ_CHECK(!c.name.empty(), "a control without a name");
    FUZZ_CHECK(c.name.find_first_of("',") == std::string::npos, "control name \"%s\"",
               c.name.c_str());
    FUZZ_CHECK(!vur_fuzz::hasControlCharacter(c.name), "control name with a control character");
    FUZZ_CHECK(names.insert(c.name).second, "two controls named \"%s\"", c.name.c_str());
    FUZZ_CHECK(c.kind == "list" || c.kind == "button" || c.kind == "text", "kind \"%s\"",
               c.kind.c_str());
    FUZZ_CHECK(read.layout.control(c.name) == &c, "control \"%s\" not found by name",
               c.name.c_str());
    const auto sheet = c.properties.find("statesheet");
    FUZZ_CHECK(sheet == c.properties.end() || read.layout.hasStatesheet(sheet->second),
               "control \"%s\" shows a statesheet the layout lacks", c.name.c_str());
    if (c.kind == "list") {
      FUZZ_CHECK(c.properties.count("select") == 1, "list \"%s\" without a selection",
                 c.name.c_str());
    }
  }
  return 0;
}
