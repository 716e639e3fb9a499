// The simulator's router configuration reader on arbitrary files: it never throws or
// crashes, a refusal names the file with a line and column inside it, and an accepted
// configuration has named devices, unique by name and by number, found both ways, and no
// name with a control character.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "host_readers_support.h"
#include "panelhost/router_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string origin = "router.json";
  const panelhost::router_config_result read = panelhost::parseRouterConfig(text, origin);
  if (!read.ok) {
    vur_fuzz::checkRefusal(read.error, origin, text, true);
    return 0;
  }
  std::set<std::string> names;
  std::set<int> numbers;
  for (const panelhost::device_config& d : read.config.devices) {
    FUZZ_CHECK(!d.name.empty(), "a device without a name");
    FUZZ_CHECK(!vur_fuzz::hasControlCharacter(d.name), "device name with a control character");
    for (const std::string& n : d.sourceNames) {
      FUZZ_CHECK(!vur_fuzz::hasControlCharacter(n), "source name with a control character");
    }
    for (const std::string& n : d.destinationNames) {
      FUZZ_CHECK(!vur_fuzz::hasControlCharacter(n), "destination name with a control character");
    }
    FUZZ_CHECK(names.insert(d.name).second, "two devices named \"%s\"", d.name.c_str());
    FUZZ_CHECK(numbers.insert(d.device).second, "two devices numbered %d", d.device);
    FUZZ_CHECK(read.config.byName(d.name) == &d, "device \"%s\" not found by name", d.name.c_str());
    FUZZ_CHECK(read.config.byNumber(d.device) == &d, "device %d not found by number", d.device);
  }
  return 0;
}
