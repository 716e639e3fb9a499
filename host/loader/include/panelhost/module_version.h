// What a module file says of its own version, read from its bytes without loading it.
#pragma once

#include <cstddef>
#include <string>

namespace panelhost {

struct module_version {
  std::string text;   // e.g. "1.0.0.1"; empty when the file carries none
  std::string from;   // where it was read: "version resource" or "identification text"
  bool read = false;  // the file's bytes were read: only then can it be said to carry none
};

// The version a module's bytes carry: a PE file's version resource (the file version of its
// VS_VERSIONINFO) when it has one, else the version field of the first identification text
// ("VEXA_SIG," followed by comma-separated key=value fields) found anywhere in the bytes.
// Any input is safe: a damaged or hostile file gives at most an empty version.
module_version moduleVersionOfBytes(const std::string& bytes);

// The same for a file, of which at most `limit` bytes are read.
constexpr std::size_t kModuleVersionReadLimit = 64u * 1024u * 1024u;
module_version moduleVersionOfFile(const std::string& path,
                                   std::size_t limit = kModuleVersionReadLimit);

// How reports name a version beside a module's path: "version 1.0.0.1 (version resource)",
// "version unknown (the file carries none)" of a file that was read, or "version unknown
// (the file could not be read)".
std::string describeModuleVersion(const module_version& version);

}  // namespace panelhost
