// Whether a module file's bytes hold all that this system's loader maps from them, checked
// before the file is loaded: on Linux an ELF file of the host's own class and byte order
// whose headers and loadable segments all lie inside the file (the loader maps a segment past
// the end of a file cut short, and the first touch of it ends the process with SIGBUS); on
// Windows a PE file of the host's own kind whose headers and sections all lie inside it.
#pragma once

#include <cstdint>
#include <string>

namespace panelhost {

// Empty for a whole module; otherwise why it is not, ready to follow the path (": ...").
std::string moduleImageFault(const std::string& bytes);

// The fault of a file whose `what` ends at byte `end`, past its `size`.
inline std::string cutShortFault(const std::string& what, std::uint64_t end, std::size_t size) {
  return ": not a whole module: " + what + " ends at byte " + std::to_string(end) +
         ", the file has " + std::to_string(size) + " (cut short, or still being written)";
}

// Whether `length` bytes from `offset` lie inside `size`, without overflow.
inline bool insideFile(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace panelhost
