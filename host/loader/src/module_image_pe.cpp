// The check of a Windows module: a PE file of the host's own kind.
#include <cstdint>

#include "module_image.h"

namespace panelhost {
namespace {

#if UINTPTR_MAX > 0xffffffffu
constexpr std::uint32_t kOptionalMagic = 0x20b;  // PE32+
constexpr char kKindName[] = "64-bit";
#else
constexpr std::uint32_t kOptionalMagic = 0x10b;  // PE32
constexpr char kKindName[] = "32-bit";
#endif

constexpr std::size_t kCoffHeader = 20;
constexpr std::size_t kSectionHeader = 40;

std::uint32_t read(const std::string& bytes, std::size_t at, std::size_t length) {
  std::uint32_t value = 0;
  for (std::size_t i = length; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

}  // namespace

std::string moduleImageFault(const std::string& bytes) {
  const std::size_t size = bytes.size();
  if (size < 2 || bytes[0] != 'M' || bytes[1] != 'Z') {
    return ": not a module (no PE file)";
  }
  if (size < 0x40) {
    return cutShortFault("its DOS header", 0x40, size);
  }
  const std::uint64_t pe = read(bytes, 0x3c, 4);
  if (!insideFile(pe, 4 + kCoffHeader + 2, size)) {
    return cutShortFault("its PE header", pe + 4 + kCoffHeader + 2, size);
  }
  if (bytes.compare(static_cast<std::size_t>(pe), 4, std::string("PE\0\0", 4)) != 0) {
    return ": not a module (no PE file)";
  }
  const std::size_t coff = static_cast<std::size_t>(pe) + 4;
  const std::uint32_t sections = read(bytes, coff + 2, 2);
  const std::uint32_t optionalSize = read(bytes, coff + 16, 2);
  const std::size_t optional = coff + kCoffHeader;
  if (read(bytes, optional, 2) != kOptionalMagic) {
    return std::string(": not a module for this host (not a ") + kKindName + " PE file)";
  }
  const std::uint64_t table = std::uint64_t{optional} + optionalSize;
  if (optionalSize < 64 || !insideFile(table, std::uint64_t{sections} * kSectionHeader, size)) {
    return cutShortFault("its section headers", table + std::uint64_t{sections} * kSectionHeader,
                         size);
  }
  const std::uint32_t headers = read(bytes, optional + 60, 4);
  if (headers > size) {
    return cutShortFault("its headers", headers, size);
  }
  for (std::uint32_t i = 0; i < sections; ++i) {
    const std::size_t at = static_cast<std::size_t>(table) + i * kSectionHeader;
    const std::uint32_t rawSize = read(bytes, at + 16, 4);
    const std::uint32_t rawOffset = read(bytes, at + 20, 4);
    if (rawSize != 0 && !insideFile(rawOffset, rawSize, size)) {
      return cutShortFault("its section " + std::to_string(i), std::uint64_t{rawOffset} + rawSize,
                           size);
    }
  }
  return "";
}

}  // namespace panelhost
