// What the system says of one of its error codes, for every message of panelhost that names
// a system error: on Windows the system's own text (FormatMessage) with its number, on POSIX
// the C library's text of the errno value.
#pragma once

#include <string>

namespace panelhost {

// The system's text of `code` (errno; on Windows a GetLastError() or Winsock code): e.g.
// "the file is not a valid Win32 application (error 193)" (a file the text names is "the
// file"); "error N" alone where the system has no text for it.
std::string systemErrorText(unsigned long code);

}  // namespace panelhost
