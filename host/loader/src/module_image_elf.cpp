// The check of a Linux module: an ELF file of the host's own class and byte order.
#include "module_image.h"

#include <elf.h>

#include <cstdint>
#include <cstring>

namespace panelhost {
namespace {

#if UINTPTR_MAX > 0xffffffffu
using file_header = Elf64_Ehdr;
using program_header = Elf64_Phdr;
constexpr unsigned char kClass = ELFCLASS64;
constexpr char kClassName[] = "64-bit";
#else
using file_header = Elf32_Ehdr;
using program_header = Elf32_Phdr;
constexpr unsigned char kClass = ELFCLASS32;
constexpr char kClassName[] = "32-bit";
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#endif

}  // namespace

std::string moduleImageFault(const std::string& bytes) {
  const std::size_t size = bytes.size();
  if (size < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    return ": not a module (no ELF file)";
  }
  if (static_cast<unsigned char>(bytes[EI_CLASS]) != kClass ||
      static_cast<unsigned char>(bytes[EI_DATA]) != kByteOrder) {
    return std::string(": not a module for this host (not a ") + kClassName +
           " ELF file of its byte order)";
  }
  if (size < sizeof(file_header)) {
    return cutShortFault("its file header", sizeof(file_header), size);
  }
  file_header header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.e_phentsize != sizeof(program_header) || header.e_phnum == 0 ||
      header.e_phnum == PN_XNUM) {
    return ": not a module (its ELF program headers are malformed)";
  }
  const std::uint64_t table = std::uint64_t{header.e_phnum} * sizeof(program_header);
  if (!insideFile(header.e_phoff, table, size)) {
    return cutShortFault("its program headers", std::uint64_t{header.e_phoff} + table, size);
  }
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    program_header segment;
    std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof(program_header),
                sizeof segment);
    if (segment.p_type == PT_LOAD && !insideFile(segment.p_offset, segment.p_filesz, size)) {
      return cutShortFault("its loadable segment " + std::to_string(i),
                           std::uint64_t{segment.p_offset} + segment.p_filesz, size);
    }
  }
  return "";
}

}  // namespace panelhost
