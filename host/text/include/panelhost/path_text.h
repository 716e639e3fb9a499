#pragma once
// File names are UTF-8 text throughout panelhost (on Windows the program runs in the UTF-8
// code page: docs/building.md). std::filesystem::path keeps UTF-16 on Windows and would read
// a std::string in the C library's locale, not as UTF-8, so every conversion between the two
// goes through these. On Linux both keep the bytes as they are.
#include <filesystem>
#include <string>

namespace panelhost {

inline std::filesystem::path pathOfText(const std::string& text) {
  return std::filesystem::u8path(text);
}

inline std::string textOfPath(const std::filesystem::path& path) {
  return path.u8string();
}

// With '/' between folders, as scenario files write paths on every system.
inline std::string genericTextOfPath(const std::filesystem::path& path) {
  return path.generic_u8string();
}

// What goes between a folder's path and a name in it: the separator the folder's path uses
// last ('/' when it has none), or nothing when it ends in one, so that a path that panelhost
// makes or shows has one kind of separator (C:\Panels\vur_orvel.vexa_ui, not
// C:\Panels/vur_orvel.vexa_ui).
inline std::string separatorAfterFolder(const std::string& folder) {
  const std::size_t last = folder.find_last_of("/\\");
  if (last == std::string::npos) {
    return "/";
  }
  return last + 1 == folder.size() ? std::string() : std::string(1, folder[last]);
}

inline std::string joinPathText(const std::string& folder, const std::string& name) {
  return folder + separatorAfterFolder(folder) + name;
}

}  // namespace panelhost
