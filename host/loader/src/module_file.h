// Reading a module's file as the loader takes it: only a regular file is read, judged on the
// descriptor opened (never on a name that may change before the read), without waiting on a
// FIFO or a device, and at most kModuleFileLimit bytes.
#pragma once

#include <cstddef>
#include <string>

#include "panelhost/system_error_text.h"

namespace panelhost {

constexpr std::size_t kModuleFileLimit = std::size_t{256} << 20;

// The bytes of the file `path`; false with `why` set, ready to follow the path (": ..."),
// when it cannot be opened or read, is no regular file or is larger than the limit.
bool readModuleFile(const std::string& path, std::string& bytes, std::string& why);

}  // namespace panelhost
