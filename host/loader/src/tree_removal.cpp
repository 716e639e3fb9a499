#include "tree_removal.h"

#ifdef _WIN32
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>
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

// The attributes of what `handle` itself is.
bool attributesOf(HANDLE handle, DWORD& attributes) {
  FILE_ATTRIBUTE_TAG_INFO info;
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return false;
  }
  attributes = info.FileAttributes;
  return true;
}

// Marks what `handle` is open on to go when it is closed.
void deleteOnClose(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

HANDLE openItself(const std::wstring& path, DWORD access, DWORD sharing) {
  return CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes a link (a junction, a symbolic link) through a handle opened on the link itself and
// seen to be one. A system that opens what the link points to instead (Wine shows a Linux
// link as a reparse point by its name, but opens its target) leaves the link: removing by
// name there removes the folder it points to.
void removeLink(const std::wstring& path) {
  HANDLE link = openItself(path, DELETE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (link == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD attributes = 0;
  if (attributesOf(link, attributes) && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    deleteOnClose(link);
  }
  CloseHandle(link);
}

// Removes the real folder `folder` and what it holds. The folder is held open, without
// sharing its deletion, while its entries are walked: it cannot be renamed away and replaced
// by a link meanwhile, and it is removed through that handle.
void removeFolder(const std::wstring& folder, int depth) {
  if (!isRealFolder(GetFileAttributesW(folder.c_str()))) {
    return;  // GetFileAttributesW tells a link by its name, also under Wine
  }
  HANDLE held = openItself(folder, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (held == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD attributes = 0;
  if (!attributesOf(held, attributes) || !isRealFolder(attributes)) {
    CloseHandle(held);
    return;
  }
  // The entries are read through the handle held, never by the folder's name.
  std::vector<unsigned char> buffer(std::size_t{64} << 10);
  while (GetFileInformationByHandleEx(held, FileIdBothDirectoryInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
    for (std::size_t at = 0;;) {
      FILE_ID_BOTH_DIR_INFO entry;
      std::memcpy(&entry, buffer.data() + at, sizeof entry);
      const wchar_t* text = reinterpret_cast<const wchar_t*>(
          buffer.data() + at + offsetof(FILE_ID_BOTH_DIR_INFO, FileName));
      const std::wstring name(text, entry.FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        const std::wstring path = folder + L"\\" + name;
        if ((entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          removeLink(path);
        } else if ((entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          DeleteFileW(path.c_str());
        } else if (depth < kRemovalDepth) {
          removeFolder(path, depth + 1);
        }
      }
      if (entry.NextEntryOffset == 0) {
        break;
      }
      at += entry.NextEntryOffset;
    }
  }
  deleteOnClose(held);  // refused for a folder that still holds something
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
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    removeLink(name);
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(name.c_str());
  } else {
    removeFolder(name, 1);
  }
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
