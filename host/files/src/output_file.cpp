/*
 * Writes text to a regular file so that it ends after the last whole write, even when a later one
 * fails. open checks what it has opened before emptying it, and sets the members only when all of
 * that succeeded. write counts the bytes of finished writes in written_, the length it cuts the
 * file back to on a failure, after which the object is closed. The Windows and POSIX versions
 * follow the same steps.
 */
#include "panelhost/output_file.h"

#include <algorithm>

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

#include "file_kind.h"
#include "panelhost/system_error_text.h"

namespace panelhost {
namespace {

#ifdef _WIN32
// Reads the thread's last error, which later system calls may overwrite, so it must be called
// before any cleanup. The POSIX version depends on errno in the same way.
std::string reason() {
  return systemErrorText(GetLastError());
}
#else
std::string reason() {
  return systemErrorText(static_cast<unsigned long>(errno));
}
#endif

}  // namespace

// A failure to close is dropped here; a caller who needs to know of it calls close first.
output_file::~output_file() {
  std::string ignored;
  close(ignored);
}

#ifdef _WIN32

bool output_file::open(const std::string& path, std::string& error) {
  std::string ignored;
  // An object can be used again: a file still open is closed first, and the outcome of that close
  // is not reported.
  close(ignored);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = path + ": is a folder, not a file";
    return false;
  }
  // A pipe's client end opens at once or fails: CreateFile does not wait for a server.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = path + ": cannot open the file: " + reason();
    return false;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    error = path + kNotRegularFile;
    return false;
  }
  // The file was opened with OPEN_ALWAYS, which keeps its content until its type is known. A new
  // handle stands at position 0, so setting the end there empties it.
  if (!SetEndOfFile(file)) {
    error = path + ": cannot empty the file: " + reason();
    CloseHandle(file);
    return false;
  }
  handle_ = file;
  path_ = path;
  written_ = 0;
  return true;
}

bool output_file::write(const std::string& text, std::string& error) {
  if (handle_ == nullptr) {
    error = path_ + ": is not open";
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    // WriteFile counts in a DWORD, which a size_t may not fit, so text goes out in pieces of at
    // most 1 MiB: 2.5 MiB takes three calls when each is taken whole.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
    // Zero bytes written counts as a failure, since the loop would otherwise never end.
    if (!WriteFile(handle_, text.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      error = path_ + ": cannot write: " + reason();
      LARGE_INTEGER end{};
      // With 300 bytes from earlier writes and 50 of the next 100 taken, the file is cut back to
      // 300.
      end.QuadPart = static_cast<LONGLONG>(written_);
      SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN);
      SetEndOfFile(handle_);
      CloseHandle(handle_);
      handle_ = nullptr;
      return false;
    }
    done += wrote;
  }
  // Advances only once all of `text` is out, so it never includes part of a write.
  written_ += text.size();
  return true;
}

bool output_file::close(std::string& error) {
  if (handle_ == nullptr) {
    return true;
  }
  const bool ok = CloseHandle(handle_) != 0;
  // Cleared even when closing failed, so the handle is not closed twice and a second close returns
  // true.
  handle_ = nullptr;
  if (!ok) {
    error = path_ + ": cannot close: " + reason();
  }
  return ok;
}

bool output_file::isOpen() const {
  return handle_ != nullptr;
}

#else

bool output_file::open(const std::string& path, std::string& error) {
  std::string ignored;
  close(ignored);
  // O_NONBLOCK: opening a FIFO does not wait for a reader (with none, it fails with ENXIO, as
  // a socket does). Not O_TRUNC: only a regular file is emptied, once it is known to be one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    // errno is tested before any other call can change it. Opening a folder for writing fails with
    // EISDIR, so folders need no check after the open.
    if (errno == ENXIO) {
      error = path + kNotRegularFile;
    } else if (errno == EISDIR) {
      error = path + ": is a folder, not a file";
    } else {
      error = path + ": cannot open the file: " + reason();
    }
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = path + kNotRegularFile;
    return false;
  }
  if (::ftruncate(fd, 0) != 0) {
    // The reason is taken before the descriptor is closed, because close may set errno itself.
    error = path + ": cannot empty the file: " + reason();
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  written_ = 0;
  return true;
}

bool output_file::write(const std::string& text, std::string& error) {
  if (fd_ < 0) {
    error = path_ + ": is not open";
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    // The system may take fewer bytes than offered; the loop then goes on from `done`. An empty
    // text makes no call and succeeds.
    const ssize_t wrote = ::write(fd_, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      // A full disk takes part of a write: the file is cut back to where the last whole one
      // ended.
      error = path_ + ": cannot write: " + (wrote < 0 ? reason() : "no byte was taken");
      // The message already holds the reason for the failed write, so this call may change errno.
      if (::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
        error += " (and the part written could not be cut off)";
      }
      ::close(fd_);
      // The object now counts as closed: isOpen is false and further writes are refused until open
      // is called again.
      fd_ = -1;
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  written_ += text.size();
  return true;
}

bool output_file::close(std::string& error) {
  if (fd_ < 0) {
    return true;
  }
  const bool ok = ::close(fd_) == 0;
  // The descriptor is given up whatever close returned, since its number may already belong to
  // another file and must not be closed again.
  fd_ = -1;
  if (!ok) {
    error = path_ + ": cannot close: " + reason();
  }
  return ok;
}

bool output_file::isOpen() const {
  return fd_ >= 0;
}

#endif

}  // namespace panelhost
