#include "panelhost/module_library.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace panelhost {

#ifdef _WIN32

std::unique_ptr<module_library> module_library::open(const std::string& path, std::string& error) {
  HMODULE handle = LoadLibraryA(path.c_str());
  if (handle == nullptr) {
    error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  FARPROC symbol = GetProcAddress(handle, "load_vexa_client_script");
  if (symbol == nullptr) {
    FreeLibrary(handle);
    error = path + " exports no load_vexa_client_script";
    return nullptr;
  }
  load_vexa_client_script_fn factory = nullptr;
  static_assert(sizeof factory == sizeof symbol, "function pointers");
  std::memcpy(&factory, &symbol, sizeof factory);
  return std::unique_ptr<module_library>(new module_library(handle, factory, path));
}

module_library::~module_library() {
  FreeLibrary(static_cast<HMODULE>(handle_));
}

std::string defaultModuleFileName() {
  return "vur_orvel.dll";
}

std::string executableDirectory() {
  char buffer[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return "";
  }
  std::string path(buffer, length);
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

#else

std::unique_ptr<module_library> module_library::open(const std::string& path, std::string& error) {
  // A path without a slash would be searched for; the host loads exactly the file it names.
  const std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
    return nullptr;
  }
  void* symbol = dlsym(handle, "load_vexa_client_script");
  if (symbol == nullptr) {
    dlclose(handle);
    error = path + " exports no load_vexa_client_script";
    return nullptr;
  }
  load_vexa_client_script_fn factory = nullptr;
  static_assert(sizeof factory == sizeof symbol, "function pointers");
  std::memcpy(&factory, &symbol, sizeof factory);
  return std::unique_ptr<module_library>(new module_library(handle, factory, path));
}

module_library::~module_library() {
  dlclose(handle_);
}

std::string defaultModuleFileName() {
  return "vur_orvel.so";
}

std::string executableDirectory() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
    return "";
  }
  std::string path(buffer, static_cast<std::size_t>(length));
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

#endif

}  // namespace panelhost
