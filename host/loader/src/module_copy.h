// The file a module is loaded from: a copy of it in a folder of its own under the system's
// temporary folder, so that a rebuild can replace the module while it is loaded (Windows
// refuses to replace a loaded DLL; a Linux build writing the file in place would change the
// code under the running module), and a module loaded again is read anew rather than handed
// back from the loader's cache.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace panelhost {

class module_copy {
 public:
  // Copies the module file `path`, first removing the copies of processes that have ended
  // (see removeEndedCopies). Null with `why` set on failure, ready to follow the path
  // (": ...").
  static std::unique_ptr<module_copy> make(const std::string& path, std::string& why);
  ~module_copy();  // removes the copy and its folder; the module must be unloaded first
  module_copy(const module_copy&) = delete;
  module_copy& operator=(const module_copy&) = delete;

  const std::string& file() const { return file_; }

 private:
  module_copy(std::string folder, std::string file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  std::string folder_;
  std::string file_;
};

// Removes from `temp` every copy's folder ("panelhost-module-<process id>-...") of this
// user whose process has ended, once it is a minute old: a process that crashed, was
// killed or ended while its module hung cannot remove its own. Folders of running
// processes, of other users, younger ones and anything else are left alone.
void removeEndedCopies(const std::filesystem::path& temp);

}  // namespace panelhost
