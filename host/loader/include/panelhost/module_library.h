// Loads a panel module as the real host does: by path, with the factory looked up by name.
// The file loaded is a copy of it in a private temporary folder (see src/module_copy.h), so
// that a rebuild can replace the module while it is loaded.
#pragma once

#include <memory>
#include <string>

#include "panelhost/module_version.h"
#include "vexa/load_vexa_client_script.h"

namespace panelhost {

class module_copy;

// An open module file; closing it unloads the module and removes its copy, so every script
// object it made must have been deleted first.
class module_library {
 public:
  // Null with `error` set when the file cannot be copied or loaded or lacks the factory: a
  // file that is no regular file (a FIFO, a device, a folder) is refused before it is read,
  // and on Linux one whose loadable segments do not all lie inside it (a file cut short)
  // before it is loaded. Messages name `path`, never the copy.
  static std::unique_ptr<module_library> open(const std::string& path, std::string& error);
  ~module_library();
  module_library(const module_library&) = delete;
  module_library& operator=(const module_library&) = delete;

  load_vexa_client_script_fn factory() const { return factory_; }
  // The module's own file (not the copy loaded).
  const std::string& path() const { return path_; }
  // The version the copy loaded carries (a file replaced since is not what was loaded).
  const module_version& version() const;

 private:
  module_library(void* handle, load_vexa_client_script_fn entry, std::string path,
                 std::unique_ptr<module_copy> copy);
  void* handle_;
  load_vexa_client_script_fn factory_;
  std::string path_;
  std::unique_ptr<module_copy> copy_;
};

// Reads the module file `path` as open() does, loading nothing: false with `error` set as
// open() would set it for a file that cannot be read or is not a whole module; otherwise its
// bytes' version. For a report made before any load (replay, validate).
bool inspectModule(const std::string& path, module_version& version, std::string& error);

// The file name of the panel module on this platform: "vur_orvel.dll" or "vur_orvel.so".
std::string defaultModuleFileName();

// The panel module beside the running executable (a bare file name when that folder cannot
// be told).
std::string defaultModulePath();

// The module a command loads: the one it was given, else the one beside the executable.
inline std::string chosenModulePath(const std::string& given) {
  return given.empty() ? defaultModulePath() : given;
}

// The folder of a file, given as the module's base path: up to its last separator ("/" for a
// file at the root), and "." for a bare file name, which lies in the current folder. On
// Windows its separators are all '/', the one the module puts after it.
std::string folderOf(const std::string& path);

// The path of the running executable (empty when it cannot be told).
std::string executablePath();

// The folder of the running executable (empty when it cannot be told).
std::string executableDirectory();

}  // namespace panelhost
