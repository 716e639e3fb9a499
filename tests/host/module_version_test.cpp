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

void put16(std::string& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}
void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  put16(bytes, at, value & 0xFFFF);
  put16(bytes, at + 2, value >> 16);
}

// The least PE32 file with a version resource of file version 2.3.4.5: one section, .rsrc,
// holding the type, name and language directories, the data entry and VS_VERSIONINFO.
std::string smallPe() {
  std::string pe(1024, '\0');
  put16(pe, 0, 0x5A4D);  // MZ
  put32(pe, 0x3C, 64);
  put32(pe, 64, 0x4550);  // PE\0\0
  put16(pe, 68, 0x14C);   // i386
  put16(pe, 70, 1);       // sections
  put16(pe, 84, 224);     // optional header: the standard fields and 16 directories
  const std::size_t optional = 88;
  put16(pe, optional, 0x10B);
  put32(pe, optional + 92, 16);
  put32(pe, optional + 96 + 16, 0x1000);  // resource directory
  put32(pe, optional + 96 + 20, 512);
  const std::size_t section = optional + 224;
  pe.replace(section, 5, ".rsrc");
  put32(pe, section + 8, 512);  // virtual size
  put32(pe, section + 12, 0x1000);
  put32(pe, section + 16, 512);  // raw size
  put32(pe, section + 20, 512);  // raw offset
  const std::size_t rsrc = 512;
  const std::uint32_t subdirectory = 0x80000000u;
  put16(pe, rsrc + 14, 1);
  put32(pe, rsrc + 16, 16);  // RT_VERSION
  put32(pe, rsrc + 20, subdirectory | 24);
  put16(pe, rsrc + 24 + 14, 1);
  put32(pe, rsrc + 24 + 16, 1);
  put32(pe, rsrc + 24 + 20, subdirectory | 48);
  put16(pe, rsrc + 48 + 14, 1);
  put32(pe, rsrc + 48 + 16, 0x809);
  put32(pe, rsrc + 48 + 20, 72);
  put32(pe, rsrc + 72, 0x1000 + 88);  // the data, by address
  put32(pe, rsrc + 72 + 4, 92);
  const std::size_t info = rsrc + 88;
  put16(pe, info, 92);
  put16(pe, info + 2, 52);
  const char key[] = "VS_VERSION_INFO";
  for (std::size_t i = 0; key[i] != '\0'; ++i) {
    put16(pe, info + 6 + 2 * i, static_cast<unsigned char>(key[i]));
  }
  put32(pe, info + 40, 0xFEEF04BD);
  put32(pe, info + 48, 2u << 16 | 3);
  put32(pe, info + 52, 4u << 16 | 5);
  return pe;
}

TEST(ModuleVersion, VersionResourceOfAPeFile) {
  const std::string pe = smallPe();
  EXPECT_EQ(moduleVersionOfBytes(pe).text, "2.3.4.5");
  EXPECT_EQ(moduleVersionOfBytes(pe).from, "version resource");
  // The resource wins over an identification text in the same file.
  const std::string both = pe + "VEXA_SIG,version=9" + std::string(1, '\0');
  EXPECT_EQ(moduleVersionOfBytes(both).text, "2.3.4.5");
  // Hostile values where the reader follows an offset or a count.
  struct row {
    const char* name;
    std::size_t at;
    std::uint32_t value;
  };
  const row rows[] = {
      {"PE header past the end", 0x3C, 0xFFFFFFF0u},
      {"unknown optional header", 88, 0x30B},
      {"too few directories", 88 + 92, 2},
      {"resource outside every section", 88 + 96 + 16, 0x9000},
      {"section data past the end", 88 + 224 + 20, 0xFFFFFF00u},
      {"65535 sections", 70, 0xFFFF},
      {"65535 directory entries", 512 + 14, 0xFFFF},
      {"type directory past the resource", 512 + 20, 0x8000FFF0u},
      {"language entry is a directory", 512 + 48 + 20, 0x80000048u},
      {"data entry address wraps", 512 + 72, 0xFFFFFFF0u},
      {"data larger than the section", 512 + 76, 0x7FFFFFFF},
      {"no fixed information", 512 + 88 + 40, 0},
  };
  for (const row& r : rows) {
    std::string bad = pe;
    put32(bad, r.at, r.value);
    EXPECT_EQ(moduleVersionOfBytes(bad).text, "") << r.name;
  }
  for (std::size_t length = 0; length < pe.size(); ++length) {
    EXPECT_EQ(moduleVersionOfBytes(pe.substr(0, length)).text, "") << "cut at " << length;
  }
}

TEST(ModuleVersion, TheBuiltModuleCarriesTheProjectVersion) {
  const module_version version = moduleVersionOfFile(VUR_MODULE_PATH);
  EXPECT_EQ(version.text, "1.0.0.1");
#ifdef _WIN32
  EXPECT_EQ(version.from, "version resource");
#else
  EXPECT_EQ(version.from, "identification text");
#endif
  EXPECT_EQ(describeModuleVersion(version), "version 1.0.0.1 (" + version.from + ")");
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

// "Carries none" only of a file that was read: a file that cannot be read is not said to.
TEST(ModuleVersion, AFileThatCannotBeReadIsNotSaidToCarryNone) {
  EXPECT_EQ(moduleVersionOfFile("/no/such/module.dll").text, "");
  EXPECT_EQ(describeModuleVersion(moduleVersionOfFile("/no/such/module.dll")),
            "version unknown (the file could not be read)");
  EXPECT_EQ(describeModuleVersion(moduleVersionOfBytes("no version here")),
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
  // Headers and resource tables lie near the start or the end of a file: damage goes there.
  const auto damage = [&random](const std::string& file) {
    const std::size_t span = std::min<std::size_t>(file.size(), 4096);
    for (int round = 0; round < 300; ++round) {
      std::string damaged = file;
      for (int i = 0; i < 16; ++i) {
        const std::size_t at =
            random() % 2 == 0 ? random() % span : damaged.size() - 1 - random() % span;
        damaged[at] = static_cast<char>(random());
      }
      moduleVersionOfBytes(damaged);
    }
  };
  damage(whole);
  damage(smallPe());
}

}  // namespace
}  // namespace panelhost
