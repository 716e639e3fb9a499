// The file a module is loaded from: a copy of it in a folder of its own under the system's
// temporary folder, so that a rebuild can replace the module while it is loaded (Windows
// refuses to replace a loaded DLL; a Linux build writing the file in place would change the
// code under the running module), and a module loaded again is read anew rather than handed
// back from the loader's cache.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "panelhost/module_version.h"

namespace panelhost {

// The bytes of the module file `path` as a copy takes them: a regular file (see
// readModuleFile) that is a whole module (see moduleImageFault). False with `why`
// set, ready to follow the path, otherwise.
bool readWholeModule(const std::string& path, std::string& bytes, std::string& why);

class module_copy {
 public:
  // Copies the module file `path` as readWholeModule reads it, first removing the copies of
  // processes that have ended (see removeEndedCopies). Null with `why` set on failure, ready
  // to follow the path (": ...").
  static std::unique_ptr<module_copy> make(const std::string& path, std::string& why);
  ~module_copy();  // removes the copy and its folder; the module must be unloaded first
  module_copy(const module_copy&) = delete;
  module_copy& operator=(const module_copy&) = delete;

  const std::string& file() const { return file_; }
  // The version the copied bytes carry.
  const module_version& version() const { return version_; }

 private:
  module_copy(std::string folder, std::string file, module_version version)
      : folder_(std::move(folder)), file_(std::move(file)), version_(std::move(version)) {}
  std::string folder_;
  std::string file_;
  module_version version_;
};

// Removes from `temp` every copy's folder ("panelhost-module-<process id>-...") of this
// user whose process has ended, once it is a minute old: a process that crashed, was
// killed or ended while its module hung cannot remove its own. Folders of running
// processes, of other users, younger ones and anything else (a link to a folder, a junction)
// are left alone; a link inside a folder removed is removed itself, never followed.
void removeEndedCopies(const std::filesystem::path& temp);

}  // namespace panelhost
