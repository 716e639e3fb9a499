#include "module_copy.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "module_file.h"
#include "module_image.h"
#include "panelhost/path_text.h"
#include "tree_removal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace panelhost {
namespace {

constexpr char kFolderPrefix[] = "panelhost-module-";
// A folder younger than this is left alone whatever its process id says: it may be a copy
// that a process has just made and not loaded yet (Windows gives process ids out again
// soon, and a loaded DLL, which cannot be removed, is all that protects the folder there).
constexpr std::chrono::minutes kSettledAge{1};

#ifdef _WIN32

unsigned long ownProcess() {
  return GetCurrentProcessId();
}

bool processRuns(unsigned long id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) {
    // Any other failure (access denied) is a process that runs.
    return GetLastError() != ERROR_INVALID_PARAMETER;
  }
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
}

// In the user's own temporary folder: a name of this process's own is enough.
std::string newFolder(const std::filesystem::path& temp, std::string& why) {
  static std::atomic<unsigned> next{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::filesystem::path folder =
        temp / (kFolderPrefix + std::to_string(ownProcess()) + "-" + std::to_string(next++));
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) {
      return textOfPath(folder);
    }
    if (ec) {
      why = ec.message();
      return "";
    }
  }
  why = "no free folder name";
  return "";
}

bool ownedByThisUser(const std::filesystem::path&) {
  return true;  // the temporary folder is the user's own
}

#else

unsigned long ownProcess() {
  return static_cast<unsigned long>(getpid());
}

bool processRuns(unsigned long id) {
  if (id == 0 || id > static_cast<unsigned long>(INT32_MAX)) {
    return false;
  }
  return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

// The temporary folder is shared: a folder that only this user may enter, of a name nobody
// can guess.
std::string newFolder(const std::filesystem::path& temp, std::string& why) {
  std::string name = textOfPath(temp / (kFolderPrefix + std::to_string(ownProcess()) + "-XXXXXX"));
  if (mkdtemp(name.data()) == nullptr) {
    why = std::error_code(errno, std::generic_category()).message();
    return "";
  }
  return name;
}

bool ownedByThisUser(const std::filesystem::path& folder) {
  struct stat info {};
  return lstat(folder.c_str(), &info) == 0 && info.st_uid == geteuid();
}

#endif

// The process id in a copy's folder name; 0 when the name is not one.
unsigned long processOf(const std::string& name) {
  const std::size_t prefix = sizeof kFolderPrefix - 1;
  if (name.compare(0, prefix, kFolderPrefix) != 0) {
    return 0;
  }
  unsigned long id = 0;
  std::size_t at = prefix;
  for (; at < name.size() && at < prefix + 10 && name[at] >= '0' && name[at] <= '9'; ++at) {
    id = id * 10 + static_cast<unsigned long>(name[at] - '0');
  }
  return at > prefix && at < name.size() && name[at] == '-' ? id : 0;
}

bool young(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::file_time_type made = std::filesystem::last_write_time(folder, ec);
  return ec || std::filesystem::file_time_type::clock::now() - made < kSettledAge;
}

}  // namespace

void removeEndedCopies(const std::filesystem::path& temp) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(
      temp, std::filesystem::directory_options::skip_permission_denied, ec);
  for (const std::filesystem::directory_iterator end; !ec && entries != end;
       entries.increment(ec)) {
    const std::filesystem::directory_entry& entry = *entries;
    const unsigned long id = processOf(textOfPath(entry.path().filename()));
    // Only a real folder of this user goes, a link (a junction too) never: entryKind does not
    // follow one, and neither does removeTree inside the folder.
    if (id == 0 || id == ownProcess() || entryKind(entry.path()) != entry_kind::folder ||
        !ownedByThisUser(entry.path()) || young(entry.path()) || processRuns(id)) {
      continue;
    }
    removeTree(entry.path());
  }
}

bool readWholeModule(const std::string& path, std::string& bytes, std::string& why) {
  if (!readModuleFile(path, bytes, why)) {
    return false;
  }
  why = moduleImageFault(bytes);
  return why.empty();
}

std::unique_ptr<module_copy> module_copy::make(const std::string& path, std::string& why) {
  std::string bytes;
  if (!readWholeModule(path, bytes, why)) {
    return nullptr;
  }
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) {
    why = ": no temporary folder for its copy: " + ec.message();
    return nullptr;
  }
  removeEndedCopies(temp);
  std::string reason;
  const std::string folder = newFolder(temp, reason);
  if (folder.empty()) {
    why = ": cannot make a folder for its copy in " + textOfPath(temp) + ": " + reason;
    return nullptr;
  }
  const std::filesystem::path copy = pathOfText(folder) / pathOfText(path).filename();
  // The bytes checked above are the ones written, in a folder only this user may change: the
  // check, the version and the load all see the same module.
  std::ofstream out(copy, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    why = ": cannot write its copy in " + folder;
    removeTree(pathOfText(folder));
    return nullptr;
  }
  return std::unique_ptr<module_copy>(
      new module_copy(folder, textOfPath(copy), moduleVersionOfBytes(bytes)));
}

module_copy::~module_copy() {
  removeTree(pathOfText(folder_));
}

}  // namespace panelhost
