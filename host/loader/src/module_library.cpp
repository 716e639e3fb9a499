#include "panelhost/module_library.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

#include "module_copy.h"
#include "module_file.h"
#include "panelhost/path_text.h"
#include "panelhost/text_rules.h"

namespace panelhost {
namespace {

constexpr char kFactoryName[] = "load_vexa_client_script";

// The loader's symbol, whatever its type, as the factory's function pointer.
template <typename Symbol>
load_vexa_client_script_fn asFactory(Symbol symbol) {
  // Copying the bytes avoids a cast from dlsym's object pointer to a function pointer; the
  // assertion stops the build if the sizes differ.
  load_vexa_client_script_fn factory = nullptr;
  static_assert(sizeof factory == sizeof symbol, "function pointers");
  std::memcpy(&factory, &symbol, sizeof factory);
  return factory;
}

#ifdef _WIN32

// On failure `why` gets what the loader said, ready to follow the path.
void* openFile(const std::string& path, std::string& why) {
  HMODULE handle = LoadLibraryW(pathOfText(path).wstring().c_str());
  if (handle == nullptr) {
    const DWORD code = GetLastError();
    why = ": " + systemErrorText(code);
    if (code == ERROR_BAD_EXE_FORMAT) {
      why += ": not a 32-bit Windows DLL, the only kind a 32-bit host loads";
    }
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

// As UTF-8, of any length: the name Windows gives in UTF-16, since a long path's bytes in
// UTF-8 may pass MAX_PATH.
std::string executableFile() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DWORD length = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return "";
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return textOfPath(std::filesystem::path(buffer));
    }
    buffer.resize(buffer.size() * 4);
  }
  return "";
}

constexpr char kModuleFileName[] = "vur_orvel.dll";
// Searches accept either character; joining a path uses the first.
constexpr char kPathSeparators[] = "\\/";

#else

// On failure `why` gets what the loader said, ready to follow the path.
void* openFile(const std::string& path, std::string& why) {
  // A path without a slash would be searched for; the host loads exactly the file it names.
  const std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NOW makes an unresolved function fail here rather than at its first call, and RTLD_LOCAL
  // keeps the module's symbols from libraries loaded later.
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
  // readlink adds no terminator and cuts silently, so a completely filled buffer is refused as
  // possibly incomplete.
  return length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer
             ? ""
             : std::string(buffer, static_cast<std::size_t>(length));
}

constexpr char kModuleFileName[] = "vur_orvel.so";
constexpr char kPathSeparators[] = "/";

#endif

}  // namespace

std::unique_ptr<module_library> module_library::open(const std::string& path, std::string& error) {
  std::string why;
  std::unique_ptr<module_copy> copy = module_copy::make(path, why);
  if (!copy) {
    error = "cannot load " + path + why;
    return nullptr;
  }
  void* handle = openFile(copy->file(), why);
  if (handle == nullptr) {
    // The loader may name the temporary copy, so its message is turned back to the path the caller
    // gave.
    why = detail::replacedAll(why, copy->file(), path);
    error = "cannot load " + path + why;
    return nullptr;
  }
  const load_vexa_client_script_fn factory = findFactory(handle);
  if (factory == nullptr) {
    // No module_library owns the handle yet, so it is closed here, before `copy` goes out of scope
    // and removes the file.
    closeFile(handle);
    error = path + " exports no " + kFactoryName;
    return nullptr;
  }
  return std::unique_ptr<module_library>(
      new module_library(handle, factory, path, std::move(copy)));
}

const module_version& module_library::version() const {
  return copy_->version();
}

bool inspectModule(const std::string& path, module_version& version, std::string& error) {
  std::string bytes;
  std::string why;
  if (!readWholeModule(path, bytes, why)) {
    error = "cannot load " + path + why;
    return false;
  }
  version = moduleVersionOfBytes(bytes);
  return true;
}

module_library::module_library(void* handle, load_vexa_client_script_fn entry, std::string path,
                               std::unique_ptr<module_copy> copy)
    : handle_(handle), factory_(entry), path_(std::move(path)), copy_(std::move(copy)) {}

module_library::~module_library() {
  closeFile(handle_);  // before copy_ removes the file
}

std::string defaultModuleFileName() {
  return kModuleFileName;
}

std::string executablePath() {
  return executableFile();
}

std::string defaultModulePath() {
  const std::string folder = executableDirectory();
  // With no known folder the bare file name is returned.
  return folder.empty() ? defaultModuleFileName()
                        : folder + kPathSeparators[0] + defaultModuleFileName();
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(kPathSeparators);
  if (slash == std::string::npos) {
    return ".";
  }
  std::string folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
#ifdef _WIN32
  // The module puts '/' between its base path and a file name, so a base path of '/' alone
  // gives paths of one kind of separator (C:/Panels/vur_orvel.vexa_ui); Windows takes both.
  std::replace(folder.begin(), folder.end(), '\\', '/');
#endif
  return folder;
}

std::string executableDirectory() {
  const std::string path = executableFile();
  const std::size_t slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace panelhost
