#include "tree_removal.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace panelhost {
namespace {

#ifdef _WIN32

bool isRealFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// A link to a folder (a junction, a folder's symbolic link) is a folder entry of its own:
// RemoveDirectoryW removes the link, never the folder it points to.
void removeEntry(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

void emptyFolder(const std::wstring& folder, int depth) {
  // Held open, without sharing its deletion, the folder cannot be renamed away and put back
  // as a link while its entries are walked.
  HANDLE held = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    return;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(held, &info) || !isRealFolder(info.dwFileAttributes)) {
    CloseHandle(held);
    return;
  }
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") {
        continue;
      }
      const std::wstring path = folder + L"\\" + name;
      if (isRealFolder(found.dwFileAttributes)) {
        if (depth < kRemovalDepth) {
          emptyFolder(path, depth + 1);
        }
        RemoveDirectoryW(path.c_str());
      } else {
        removeEntry(path, found.dwFileAttributes);
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  CloseHandle(held);
}

#else

// Empties the folder open as `folder`, which it closes. unlinkat never follows a link, and a
// folder is entered only through openat with O_NOFOLLOW: a link put in its place is not.
void emptyFolder(int folder, int depth) {
  DIR* entries = fdopendir(folder);
  if (entries == nullptr) {
    close(folder);
    return;
  }
  const int at = dirfd(entries);
  while (const dirent* entry = readdir(entries)) {
    const char* name = entry->d_name;
    if ((name[0] == '.' && name[1] == '\0') ||
        (name[0] == '.' && name[1] == '.' && name[2] == '\0')) {
      continue;
    }
    if (unlinkat(at, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) {
      continue;
    }
    if (depth < kRemovalDepth) {
      const int inner = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner >= 0) {
        emptyFolder(inner, depth + 1);
      }
    }
    unlinkat(at, name, AT_REMOVEDIR);
  }
  closedir(entries);
}

#endif

}  // namespace

#ifdef _WIN32

entry_kind entryKind(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return entry_kind::missing;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return entry_kind::link;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? entry_kind::folder : entry_kind::other;
}

void removeTree(const std::filesystem::path& path) {
  const std::wstring name = path.wstring();
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return;
  }
  if (!isRealFolder(attributes)) {
    removeEntry(name, attributes);
    return;
  }
  emptyFolder(name, 1);
  RemoveDirectoryW(name.c_str());
}

#else

entry_kind entryKind(const std::filesystem::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    return entry_kind::missing;
  }
  if (S_ISLNK(info.st_mode)) {
    return entry_kind::link;
  }
  return S_ISDIR(info.st_mode) ? entry_kind::folder : entry_kind::other;
}

void removeTree(const std::filesystem::path& path) {
  if (unlink(path.c_str()) == 0) {
    return;  // a file or a link
  }
  const int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    return;
  }
  emptyFolder(folder, 1);
  rmdir(path.c_str());
}

#endif

}  // namespace panelhost
