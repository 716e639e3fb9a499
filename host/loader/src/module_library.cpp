#include "panelhost/module_library.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#endif

namespace panelhost {
namespace {

constexpr char kFactoryName[] = "load_vexa_client_script";

// The loader's symbol, whatever its type, as the factory's function pointer.
template <typename Symbol>
load_vexa_client_script_fn asFactory(Symbol symbol) {
  load_vexa_client_script_fn factory = nullptr;
  static_assert(sizeof factory == sizeof symbol, "function pointers");
  std::memcpy(&factory, &symbol, sizeof factory);
  return factory;
}

#ifdef _WIN32

// A new folder of this process's own under the temporary folder (the user's own on Windows);
// empty with `why` on failure.
std::string newPrivateFolder(const std::filesystem::path& temp, std::string& why) {
  static std::atomic<unsigned> next{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::filesystem::path folder =
        temp / ("panelhost-module-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(next++));
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec)) {
      return folder.string();
    }
    if (ec) {
      why = ec.message();
      return "";
    }
  }
  why = "no free folder name";
  return "";
}

// On failure `why` gets what the loader said, ready to follow the path.
void* openFile(const std::string& path, std::string& why) {
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) {
    why = " (error " + std::to_string(GetLastError()) + ")";
  }
  return handle;
}

load_vexa_client_script_fn findFactory(void* handle) {
  FARPROC symbol = GetProcAddress(static_cast<HMODULE>(handle), kFactoryName);
  return symbol == nullptr ? nullptr : asFactory(symbol);
}

void closeFile(void* handle) {
  FreeLibrary(static_cast<HMODULE>(handle));
}

std::string executableFile() {
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? "" : std::string(buffer, length);
}

constexpr char kModuleFileName[] = "vur_orvel.dll";
constexpr char kPathSeparators[] = "\\/";

#else

// A new folder that only this user may enter; empty with `why` on failure.
std::string newPrivateFolder(const std::filesystem::path& temp, std::string& why) {
  std::string name = (temp / "panelhost-module-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) {
    why = std::error_code(errno, std::generic_category()).message();
    return "";
  }
  return name;
}

// On failure `why` gets what the loader said, ready to follow the path.
void* openFile(const std::string& path, std::string& why) {
  // A path without a slash would be searched for; the host loads exactly the file it names.
  const std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    why = std::string(": ") + (reason != nullptr ? reason : "unknown error");
  }
  return handle;
}

load_vexa_client_script_fn findFactory(void* handle) {
  void* symbol = dlsym(handle, kFactoryName);
  return symbol == nullptr ? nullptr : asFactory(symbol);
}

void closeFile(void* handle) {
  dlclose(handle);
}

std::string executableFile() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  return length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer
             ? ""
             : std::string(buffer, static_cast<std::size_t>(length));
}

constexpr char kModuleFileName[] = "vur_orvel.so";
constexpr char kPathSeparators[] = "/";

#endif

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void removeFolder(const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The copy of `path` that is loaded, in a folder of its own; empty with `why` on failure.
std::string copyToPrivateFolder(const std::string& path, std::string& folder, std::string& why) {
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) {
    why = ": no temporary folder for its copy: " + ec.message();
    return "";
  }
  std::string reason;
  folder = newPrivateFolder(temp, reason);
  if (folder.empty()) {
    why = ": cannot make a folder for its copy in " + temp.string() + ": " + reason;
    return "";
  }
  const std::filesystem::path copy =
      std::filesystem::path(folder) / std::filesystem::path(path).filename();
  if (!std::filesystem::copy_file(path, copy, ec)) {
    why = ": " + ec.message();
    removeFolder(folder);
    folder.clear();
    return "";
  }
  return copy.string();
}

}  // namespace

std::unique_ptr<module_library> module_library::open(const std::string& path, std::string& error) {
  std::string why;
  std::string folder;
  const std::string copy = copyToPrivateFolder(path, folder, why);
  if (copy.empty()) {
    error = "cannot load " + path + why;
    return nullptr;
  }
  void* handle = openFile(copy, why);
  if (handle == nullptr) {
    removeFolder(folder);
    replaceAll(why, copy, path);
    error = "cannot load " + path + why;
    return nullptr;
  }
  const load_vexa_client_script_fn factory = findFactory(handle);
  if (factory == nullptr) {
    closeFile(handle);
    removeFolder(folder);
    error = path + " exports no " + kFactoryName;
    return nullptr;
  }
  return std::unique_ptr<module_library>(new module_library(handle, factory, path, folder));
}

module_library::~module_library() {
  closeFile(handle_);
  removeFolder(copyFolder_);
}

std::string defaultModuleFileName() {
  return kModuleFileName;
}

std::string executablePath() {
  return executableFile();
}

std::string defaultModulePath() {
  const std::string folder = executableDirectory();
  return folder.empty() ? defaultModuleFileName()
                        : folder + kPathSeparators[0] + defaultModuleFileName();
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(kPathSeparators);
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string executableDirectory() {
  const std::string path = executableFile();
  const std::size_t slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace panelhost
