/*
 * Turns a system error code into one line of text, from the Windows message table on Windows and
 * from the standard library's generic category elsewhere.
 */
#include "panelhost/system_error_text.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace panelhost {

#ifdef _WIN32

std::string systemErrorText(unsigned long code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer, so LocalFree must release it. A length of 0 means no message was found.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0) {
    // The first call only measures; `length` excludes the terminator, so none ends up in
    // `message`.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    message.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    if (size > 0) {
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &message[0], size, nullptr,
                          nullptr);
    }
  }
  LocalFree(text);
  // A message about a file names it as "%1" (inserts are not filled in here).
  for (std::size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1")) {
    message.replace(at, 2, "the file");
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  const std::string number = "error " + std::to_string(code);
  // An unknown code still gives text: "error 12345".
  return message.empty() ? number : message + " (" + number + ")";
}

#else

std::string systemErrorText(unsigned long code) {
  return std::error_code(static_cast<int>(code), std::generic_category()).message();
}

#endif

}  // namespace panelhost
