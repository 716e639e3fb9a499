// The version a module file carries, read from its bytes: the built module's own, and no
// crash nor invented version on damaged or hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>

#include "panelhost/module_version.h"

namespace panelhost {
namespace {

std::string builtModule() {
  std::ifstream in(VUR_MODULE_PATH, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ModuleVersion, TheBuiltModuleCarriesTheProjectVersion) {
  const module_version version = moduleVersionOfFile(VUR_MODULE_PATH);
  EXPECT_EQ(version.text, "1.0.0.1");
#ifdef _WIN32
  EXPECT_EQ(version.from, "version resource");
#else
  EXPECT_EQ(version.from, "identification text");
#endif
  EXPECT_EQ(describeModuleVersion(VUR_MODULE_PATH), "version 1.0.0.1 (" + version.from + ")");
}

TEST(ModuleVersion, IdentificationTexts) {
  const std::string nul(1, '\0');
  struct row {
    const char* name;
    std::string bytes;
    const char* version;
  };
  const row rows[] = {
      {"among other bytes",
       "\x7f"
       "ELF" +
           nul + "VEXA_SIG,name=x,version=2.3.4.5,date=d" + nul,
       "2.3.4.5"},
      {"at the very end", "VEXA_SIG,version=1.2" + nul, "1.2"},
      {"cut short", "VEXA_SIG,version=1.2", ""},
      {"not text", "VEXA_SIG,version=1.2\x01" + nul, ""},
      {"the first text has none", "VEXA_SIG,name=a" + nul + "VEXA_SIG,version=7" + nul, "7"},
      {"empty version", "VEXA_SIG,version=,name=a" + nul, ""},
      {"a key that only ends in version", "VEXA_SIG,subversion=3" + nul, ""},
      {"too long", "VEXA_SIG,version=1," + std::string(600, 'x') + nul, ""},
      {"no mark", "name=a,version=1", ""},
      {"mark without its comma", "VEXA_SIGversion=1", ""},
      {"nothing", "", ""},
  };
  for (const row& r : rows) {
    const module_version version = moduleVersionOfBytes(r.bytes);
    EXPECT_EQ(version.text, r.version) << r.name;
    EXPECT_EQ(version.from, *r.version ? "identification text" : "") << r.name;
  }
}

TEST(ModuleVersion, AFileThatCannotBeReadHasNone) {
  EXPECT_EQ(moduleVersionOfFile("/no/such/module.dll").text, "");
  EXPECT_EQ(describeModuleVersion("/no/such/module.dll"),
            "version unknown (the file carries none)");
}

// Every cut of the module and random damage to it: the reader stays inside the bytes (the
// sanitizer builds catch a read outside) and never answers a version the file does not hold.
TEST(ModuleVersion, DamagedModulesAreReadSafely) {
  const std::string whole = builtModule();
  ASSERT_FALSE(whole.empty());
  const std::size_t step = whole.size() / 997 + 1;
  for (std::size_t length = 0; length < whole.size(); length += step) {
    const module_version version = moduleVersionOfBytes(whole.substr(0, length));
    EXPECT_TRUE(version.text.empty() || version.text == "1.0.0.1") << "cut at " << length;
  }
  // Fixed, so that a failure replays.
  const std::uint32_t seed = 20261225;
  std::cout << "damage seed " << seed << "\n";
  std::mt19937 random(seed);
  // The headers and the resource tables are near the start or the end of the file.
  for (int round = 0; round < 300; ++round) {
    std::string damaged = whole;
    for (int i = 0; i < 16; ++i) {
      const std::size_t at =
          random() % 2 == 0
              ? random() % std::min<std::size_t>(damaged.size(), 1024)
              : damaged.size() - 1 - random() % std::min<std::size_t>(damaged.size(), 4096);
      damaged[at] = static_cast<char>(random());
    }
    moduleVersionOfBytes(damaged);
  }
}

}  // namespace
}  // namespace panelhost
