/*
 * Loads a whole regular file into a string, up to a limit the caller sets. readInputFile passes
 * the work to readWhole, which exists once for Windows and once for POSIX. Both open first, then
 * check what was opened and its size, and then read in chunks while checking the limit again. The
 * caller's text is replaced only after the last byte is in, so a failure leaves it as it was.
 */
#include "panelhost/input_file.h"

#include "file_kind.h"
#include "panelhost/text_rules.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace panelhost {
namespace {

constexpr std::size_t kChunkBytes = 16 * 1024;

#ifdef _WIN32

// Closes the handle on every way out of readWhole. It closes without a check, so it is created
// only after the open has succeeded.
struct handle_closer {
  HANDLE handle;
  ~handle_closer() { CloseHandle(handle); }
};

bool readWhole(const std::string& path, std::size_t maxBytes, const char* kind, std::string& text,
               std::string& error) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so it is ruled out before the folder bit is tested;
  // otherwise a missing path would be reported as a folder.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = path + ": is a folder, not a file";
    return false;
  }
  // A pipe's client end opens at once or fails: CreateFile does not wait for a server.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = path + ": cannot open the file";
    return false;
  }
  const handle_closer closer{file};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    error = path + kNotRegularFile;
    return false;
  }
  LARGE_INTEGER size{};
  // A failed size query is no refusal, because the loop below enforces the limit on the bytes it
  // receives.
  if (GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
    error = inputTooLarge(path, maxBytes, kind);
    return false;
  }
  std::string out;
  char chunk[kChunkBytes];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk, static_cast<DWORD>(sizeof chunk), &got, nullptr)) {
      error = path + ": cannot read the file";
      return false;
    }
    if (got == 0) {
      break;
    }
    // The limit is checked after the append, so `out` passes it by one chunk at most. A file of
    // exactly maxBytes is accepted.
    out.append(chunk, got);
    // It may have grown since its size was read.
    if (out.size() > maxBytes) {
      error = inputTooLarge(path, maxBytes, kind);
      return false;
    }
  }
  text = std::move(out);
  return true;
}

#else

struct fd_closer {
  int fd;
  ~fd_closer() { ::close(fd); }
};

bool readWhole(const std::string& path, std::size_t maxBytes, const char* kind, std::string& text,
               std::string& error) {
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = path + ": cannot open the file";
    return false;
  }
  const fd_closer closer{fd};
  struct stat info {};
  // Asks about the open descriptor and not the path, so the answers hold for the very file that is
  // read, even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    error = path + ": cannot read the file";
    return false;
  }
  // Opening a folder for reading succeeds on POSIX, so it has to be recognised here.
  if (S_ISDIR(info.st_mode)) {
    error = path + ": is a folder, not a file";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = path + kNotRegularFile;
    return false;
  }
  if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
    error = inputTooLarge(path, maxBytes, kind);
    return false;
  }
  std::string out;
  // Comes after the size check, so the reservation never exceeds maxBytes.
  out.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[kChunkBytes];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // A signal interrupted the call before any byte came; nothing is lost by asking again.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      error = path + ": cannot read the file";
      return false;
    }
    if (got == 0) {
      break;
    }
    out.append(chunk, static_cast<std::size_t>(got));
    // It may have grown since its size was read.
    if (out.size() > maxBytes) {
      error = inputTooLarge(path, maxBytes, kind);
      return false;
    }
  }
  text = std::move(out);
  return true;
}

#endif

}  // namespace

std::string inputTooLarge(const std::string& origin, std::size_t maxBytes, const char* kind) {
  return origin + ": larger than " + detail::byteSize(maxBytes) + ", the most " + kind +
         " may hold";
}

bool readInputFile(const std::string& path, std::size_t maxBytes, const char* kind,
                   std::string& text, std::string& error) {
  return readWhole(path, maxBytes, kind, text, error);
}

}  // namespace panelhost
