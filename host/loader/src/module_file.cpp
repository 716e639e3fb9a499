#include "module_file.h"
#include "panelhost/path_text.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace panelhost {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

std::string tooLarge() {
  return ": larger than " + std::to_string(kModuleFileLimit >> 20) + " MiB, not a panel module";
}

#ifdef _WIN32

std::string notRegular(HANDLE file) {
  switch (GetFileType(file)) {
    case FILE_TYPE_PIPE:
      return ": a pipe, not a module file";
    case FILE_TYPE_CHAR:
      return ": a device, not a module file";
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info;
      if (GetFileInformationByHandle(file, &info) &&
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return ": a folder, not a module file";
      }
      LARGE_INTEGER size;
      if (GetFileSizeEx(file, &size) &&
          static_cast<std::uint64_t>(size.QuadPart) > kModuleFileLimit) {
        return tooLarge();
      }
      return "";
    }
    default:
      return ": not a module file";
  }
}

bool readOpen(HANDLE file, std::string& bytes, std::string& why) {
  why = notRegular(file);
  if (!why.empty()) {
    return false;
  }
  for (;;) {
    const std::size_t at = bytes.size();
    if (at > kModuleFileLimit) {
      why = tooLarge();
      return false;
    }
    bytes.resize(at + kChunk);
    DWORD got = 0;
    if (!ReadFile(file, &bytes[at], static_cast<DWORD>(kChunk), &got, nullptr)) {
      why = ": " + systemErrorText(GetLastError());
      return false;
    }
    bytes.resize(at + got);
    if (got == 0) {
      return true;
    }
  }
}

#else

std::string kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  if (S_ISCHR(mode) || S_ISBLK(mode)) {
    return "a device";
  }
  return "no regular file";
}

bool readOpen(int file, std::string& bytes, std::string& why) {
  struct stat info {};
  if (fstat(file, &info) != 0) {
    why = ": " + systemErrorText(static_cast<unsigned long>(errno));
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    why = ": " + kindOf(info.st_mode) + ", not a module file";
    return false;
  }
  if (static_cast<std::uint64_t>(info.st_size) > kModuleFileLimit) {
    why = tooLarge();
    return false;
  }
  for (;;) {
    const std::size_t at = bytes.size();
    if (at > kModuleFileLimit) {
      why = tooLarge();
      return false;
    }
    bytes.resize(at + kChunk);
    const ssize_t got = read(file, &bytes[at], kChunk);
    if (got < 0 && errno == EINTR) {
      bytes.resize(at);
      continue;
    }
    if (got < 0) {
      why = ": " + systemErrorText(static_cast<unsigned long>(errno));
      return false;
    }
    bytes.resize(at + static_cast<std::size_t>(got));
    if (got == 0) {
      return true;
    }
  }
}

#endif

}  // namespace

#ifdef _WIN32

bool readModuleFile(const std::string& path, std::string& bytes, std::string& why) {
  bytes.clear();
  // Shared for writing too: a build may be writing the file; the watch waits for it to settle.
  HANDLE file = CreateFileW(pathOfText(path).wstring().c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = ": " + systemErrorText(GetLastError());
    return false;
  }
  const bool read = readOpen(file, bytes, why);
  CloseHandle(file);
  return read;
}

#else

bool readModuleFile(const std::string& path, std::string& bytes, std::string& why) {
  bytes.clear();
  // O_NONBLOCK: a FIFO opens at once, without a writer, to be refused below.
  const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) {
    const int error = errno;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      why = ": " + kindOf(info.st_mode) + ", not a module file";
    } else {
      why = ": " + systemErrorText(static_cast<unsigned long>(error));
    }
    return false;
  }
  const bool read = readOpen(file, bytes, why);
  close(file);
  return read;
}

#endif

}  // namespace panelhost
