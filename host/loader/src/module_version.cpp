#include "panelhost/module_version.h"

#include <cstdint>
#include <fstream>
#include <vector>

namespace panelhost {
namespace {

// Little-endian reads that answer false past the end instead of reading there.
class byte_view {
 public:
  explicit byte_view(const std::string& bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  bool has(std::size_t offset, std::size_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  bool u16(std::size_t offset, std::uint32_t& value) const {
    if (!has(offset, 2)) {
      return false;
    }
    value = byte(offset) | byte(offset + 1) << 8;
    return true;
  }
  bool u32(std::size_t offset, std::uint32_t& value) const {
    if (!has(offset, 4)) {
      return false;
    }
    value = byte(offset) | byte(offset + 1) << 8 | byte(offset + 2) << 16 | byte(offset + 3) << 24;
    return true;
  }

 private:
  std::uint32_t byte(std::size_t offset) const {
    return static_cast<unsigned char>(bytes_[offset]);
  }
  const std::string& bytes_;
};

struct pe_section {
  std::uint32_t virtualAddress;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

// The sections of a PE file and where its resource directory lies (as an address in memory).
struct pe_layout {
  std::vector<pe_section> sections;
  std::uint32_t resourceAddress = 0;
  std::uint32_t resourceSize = 0;

  // The file offset of `length` bytes at memory address `address`, when one section's raw
  // data holds them all.
  bool fileOffset(std::uint32_t address, std::uint32_t length, std::size_t& offset) const {
    for (const pe_section& s : sections) {
      if (address < s.virtualAddress) {
        continue;
      }
      const std::uint64_t into = address - s.virtualAddress;
      if (into + length <= s.rawSize) {
        offset = static_cast<std::size_t>(s.rawOffset + into);
        return true;
      }
    }
    return false;
  }
};

constexpr std::uint32_t kPe32Magic = 0x10b;
constexpr std::uint32_t kPe32PlusMagic = 0x20b;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kVersionResourceType = 16;
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;

bool readPeLayout(const byte_view& file, pe_layout& layout) {
  std::uint32_t mz = 0;
  std::uint32_t peOffset = 0;
  std::uint32_t signature = 0;
  if (!file.u16(0, mz) || mz != 0x5A4D || !file.u32(0x3C, peOffset) ||
      !file.u32(peOffset, signature) || signature != 0x00004550) {
    return false;
  }
  const std::size_t coff = std::size_t{peOffset} + 4;
  std::uint32_t sectionCount = 0;
  std::uint32_t optionalSize = 0;
  std::uint32_t magic = 0;
  if (!file.u16(coff + 2, sectionCount) || !file.u16(coff + 16, optionalSize) ||
      !file.u16(coff + 20, magic)) {
    return false;
  }
  const std::size_t optional = coff + 20;
  std::size_t directories = 0;
  std::size_t directoryCountAt = 0;
  if (magic == kPe32Magic) {
    directoryCountAt = optional + 92;
    directories = optional + 96;
  } else if (magic == kPe32PlusMagic) {
    directoryCountAt = optional + 108;
    directories = optional + 112;
  } else {
    return false;
  }
  std::uint32_t directoryCount = 0;
  if (!file.u32(directoryCountAt, directoryCount) || directoryCount <= kResourceDirectoryIndex) {
    return false;
  }
  const std::size_t slot = directories + 8 * kResourceDirectoryIndex;
  if (slot + 8 > optional + optionalSize || !file.u32(slot, layout.resourceAddress) ||
      !file.u32(slot + 4, layout.resourceSize)) {
    return false;
  }
  const std::size_t table = optional + optionalSize;
  for (std::uint32_t i = 0; i < sectionCount; ++i) {
    const std::size_t at = table + 40 * std::size_t{i};
    pe_section s{};
    if (!file.u32(at + 12, s.virtualAddress) || !file.u32(at + 16, s.rawSize) ||
        !file.u32(at + 20, s.rawOffset) || !file.has(s.rawOffset, s.rawSize)) {
      return false;
    }
    layout.sections.push_back(s);
  }
  return layout.resourceAddress != 0 && layout.resourceSize != 0;
}

// The first entry of a resource directory at `directory` (relative to the resource root)
// whose id is `id`, or the first entry of any id when `id` is 0.
bool resourceEntry(const byte_view& file, std::size_t root, std::uint32_t rootSize,
                   std::uint32_t directory, std::uint32_t id, std::uint32_t& target) {
  std::uint32_t named = 0;
  std::uint32_t numbered = 0;
  if (directory > rootSize || !file.u16(root + directory + 12, named) ||
      !file.u16(root + directory + 14, numbered)) {
    return false;
  }
  const std::uint32_t count = named + numbered;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = root + directory + 16 + 8 * std::size_t{i};
    std::uint32_t name = 0;
    std::uint32_t offset = 0;
    if (!file.u32(entry, name) || !file.u32(entry + 4, offset)) {
      return false;
    }
    if (id == 0 || name == id) {
      target = offset;
      return true;
    }
  }
  return false;
}

// The file version of a PE file's version resource: the first name and language of type
// RT_VERSION, whose VS_VERSIONINFO starts with a key and then the fixed file information.
std::string versionResource(const std::string& bytes) {
  const byte_view file(bytes);
  pe_layout layout;
  std::size_t root = 0;
  if (!readPeLayout(file, layout) ||
      !layout.fileOffset(layout.resourceAddress, layout.resourceSize, root)) {
    return "";
  }
  std::uint32_t at = 0;
  // Type, then name, then language: each a subdirectory but the last.
  const std::uint32_t ids[] = {kVersionResourceType, 0, 0};
  for (std::size_t level = 0; level < 3; ++level) {
    std::uint32_t target = 0;
    if (!resourceEntry(file, root, layout.resourceSize, at, ids[level], target)) {
      return "";
    }
    const bool subdirectory = (target & kSubdirectoryBit) != 0;
    if (subdirectory != (level < 2)) {
      return "";
    }
    at = target & ~kSubdirectoryBit;
  }
  std::uint32_t dataAddress = 0;
  std::uint32_t dataSize = 0;
  std::size_t data = 0;
  if (at > layout.resourceSize || !file.u32(root + at, dataAddress) ||
      !file.u32(root + at + 4, dataSize) || !layout.fileOffset(dataAddress, dataSize, data)) {
    return "";
  }
  // wLength, wValueLength, wType, then the key in UTF-16 up to its terminator.
  std::size_t key = data + 6;
  std::uint32_t unit = 1;
  while (key + 2 <= data + dataSize && file.u16(key, unit) && unit != 0) {
    key += 2;
  }
  if (unit != 0) {
    return "";
  }
  const std::size_t fixed = data + ((key + 2 - data + 3) & ~std::size_t{3});
  std::uint32_t signature = 0;
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  if (fixed + 16 > data + dataSize || !file.u32(fixed, signature) ||
      signature != kFixedFileInfoSignature || !file.u32(fixed + 8, high) ||
      !file.u32(fixed + 12, low)) {
    return "";
  }
  return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
         std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
}

constexpr char kIdentificationMark[] = "VEXA_SIG,";
// An identification text is short; a longer one is not taken.
constexpr std::size_t kIdentificationLimit = 512;

// The version field of the first identification text that has one.
std::string identificationVersion(const std::string& bytes) {
  for (std::size_t at = bytes.find(kIdentificationMark); at != std::string::npos;
       at = bytes.find(kIdentificationMark, at + 1)) {
    std::size_t end = at;
    while (end < bytes.size() && end - at < kIdentificationLimit && bytes[end] >= ' ' &&
           bytes[end] <= '~') {
      ++end;
    }
    // The text is a C string: one cut short (a truncated file) is not taken.
    if (end == bytes.size() || bytes[end] != '\0') {
      continue;
    }
    const std::string text = bytes.substr(at, end - at);
    for (std::size_t field = 0; field != std::string::npos;) {
      const std::size_t next = text.find(',', field);
      const std::string item =
          text.substr(field, next == std::string::npos ? std::string::npos : next - field);
      if (item.rfind("version=", 0) == 0 && item.size() > 8) {
        return item.substr(8);
      }
      field = next == std::string::npos ? next : next + 1;
    }
  }
  return "";
}

}  // namespace

module_version moduleVersionOfBytes(const std::string& bytes) {
  std::string text = versionResource(bytes);
  if (!text.empty()) {
    return {text, "version resource", true};
  }
  text = identificationVersion(bytes);
  if (!text.empty()) {
    return {text, "identification text", true};
  }
  return {"", "", true};
}

module_version moduleVersionOfFile(const std::string& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size <= 0 || !in.seekg(0)) {
    return {};
  }
  const std::size_t wanted =
      static_cast<std::uint64_t>(size) < limit ? static_cast<std::size_t>(size) : limit;
  std::string bytes(wanted, '\0');
  in.read(&bytes[0], static_cast<std::streamsize>(wanted));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return moduleVersionOfBytes(bytes);
}

std::string describeModuleVersion(const module_version& version) {
  if (!version.read) {
    return "version unknown (the file could not be read)";
  }
  if (version.text.empty()) {
    return "version unknown (the file carries none)";
  }
  return "version " + version.text + " (" + version.from + ")";
}

}  // namespace panelhost
