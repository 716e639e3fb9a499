// The module is loaded from a copy in a folder of its own; copies that ended processes left
// behind go, everything else in the temporary folder stays, and a link is never followed. A
// file that is no whole module is refused with a message, and the version told is the copy's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "panelhost/host_session.h"
#include "panelhost/module_library.h"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

unsigned long thisProcess() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// An hour old: a copy's folder that has been there long enough to be judged.
void makeOld(const fs::path& path) {
#ifdef _WIN32
  // The C library cannot set a folder's time on Windows.
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER time;
  time.LowPart = now.dwLowDateTime;
  time.HighPart = now.dwHighDateTime;
  time.QuadPart -= 36000000000ULL;  // 100 ns units
  const FILETIME old{time.LowPart, time.HighPart};
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &old)) << path;
  CloseHandle(file);
#else
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
#endif
}

void setVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void setTemporaryFolder(const std::string& folder) {
#ifdef _WIN32
  setVariable("TMP", folder);
  setVariable("TEMP", folder);
#else
  setVariable("TMPDIR", folder);
#endif
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The kinds of link to a folder this system can make: on Linux a symbolic link; on Windows a
// folder's symbolic link and a junction, each where the system makes it (Wine makes neither:
// tests/host/copy_links.sh shows its links, made on the Linux side).
enum class link_kind { symbolic, junction };

bool makeLink(link_kind kind, const fs::path& target, const fs::path& link) {
#ifdef _WIN32
  if (kind == link_kind::symbolic) {
    return CreateSymbolicLinkW(
               link.c_str(), target.c_str(),
               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
           (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  if (!CreateDirectoryW(link.c_str(), nullptr)) {
    return false;
  }
  HANDLE folder = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    return false;
  }
  // A mount point's reparse data: its substitute name ("\??\" and the target), then an
  // empty print name.
  const std::wstring name = L"\\??\\" + fs::absolute(target).wstring();
  const WORD nameBytes = static_cast<WORD>(name.size() * sizeof(wchar_t));
  std::vector<unsigned char> data(8 + 8 + nameBytes + 2 * sizeof(wchar_t), 0);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  const WORD length = static_cast<WORD>(data.size() - 8);
  const WORD fields[4] = {0, nameBytes, static_cast<WORD>(nameBytes + sizeof(wchar_t)), 0};
  std::memcpy(&data[0], &tag, 4);
  std::memcpy(&data[4], &length, 2);
  std::memcpy(&data[8], fields, sizeof fields);
  std::memcpy(&data[16], name.data(), nameBytes);
  DWORD returned = 0;
  const bool made =
      DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                      nullptr, 0, &returned, nullptr) != 0;
  CloseHandle(folder);
  if (!made) {
    RemoveDirectoryW(link.c_str());
  }
  return made;
#else
  if (kind != link_kind::symbolic) {
    return false;
  }
  std::error_code ec;
  fs::create_directory_symlink(target, link, ec);
  return !ec;
#endif
}

// The temporary folder of the test, the system's one again afterwards.
class ModuleCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::temp_directory_path();
    temp_ = saved_ / ("module-copy-test-" + std::to_string(thisProcess()));
    fs::remove_all(temp_);
    fs::create_directories(temp_);
    setTemporaryFolder(temp_.string());
  }
  void TearDown() override {
    setTemporaryFolder(saved_.string());
    fs::remove_all(temp_);
  }

  // A folder outside any copy, with files a removal following a link would take.
  fs::path victim(const std::string& name) const {
    fs::path folder = temp_ / name;
    fs::create_directories(folder / "inner");
    writeFile(folder / "keep", "keep");
    writeFile(folder / "inner" / "keep", "keep");
    writeFile(folder / fs::path(VUR_MODULE_PATH).filename(), "keep");
    makeOld(folder);
    return folder;
  }
  static bool intact(const fs::path& folder) {
    return fileBytes(folder / "keep") == "keep" && fileBytes(folder / "inner" / "keep") == "keep" &&
           fileBytes(folder / fs::path(VUR_MODULE_PATH).filename()) == "keep";
  }

  std::vector<std::string> copies() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(temp_)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("panelhost-module-" + std::to_string(thisProcess()) + "-", 0) == 0) {
        names.push_back(name);
      }
    }
    return names;
  }

  fs::path saved_;
  fs::path temp_;
};

TEST_F(ModuleCopy, LivesAsLongAsTheModuleIsLoaded) {
  std::string error;
  std::unique_ptr<panelhost::module_library> library =
      panelhost::module_library::open(VUR_MODULE_PATH, error);
  ASSERT_NE(library, nullptr) << error;
  EXPECT_EQ(library->path(), VUR_MODULE_PATH);  // never the copy
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_TRUE(fs::exists(temp_ / copies().front() / fs::path(VUR_MODULE_PATH).filename()));
  library.reset();
  EXPECT_TRUE(copies().empty());
}

TEST_F(ModuleCopy, OnlyCopiesOfEndedProcessesAreRemoved) {
  // No process has this id: far above Linux's largest and never given out by Windows.
  const std::string ended = "panelhost-module-2147483644-";
  const std::string running = "panelhost-module-" + std::to_string(thisProcess()) + "-";
  struct entry {
    std::string name;
    bool folder;
    bool stays;
    bool old = true;
  };
  const std::vector<entry> entries = {
      {ended + "aB3xYz", true, false},       // a crashed run's copy
      {ended + "new", true, true, false},    // made a moment ago: perhaps not loaded yet
      {running + "kept", true, true},        // a running process's copy
      {ended + "file", false, true},         // not a folder
      {"panelhost-module-abc", true, true},  // not a copy's name
      {"panelhost-module--x", true, true},  {"panelhost-module-12", true, true},
      {"other-2147483644-x", true, true},
  };
  for (const entry& e : entries) {
    if (e.folder) {
      fs::create_directories(temp_ / e.name / "a" / "b");
      std::ofstream(temp_ / e.name / "a" / "b" / "deep") << "deep";
      std::ofstream(temp_ / e.name / "vur_orvel.so") << "module";
    } else {
      std::ofstream(temp_ / e.name) << "file";
    }
    if (e.old) {
      makeOld(temp_ / e.name);
    }
  }
#ifndef _WIN32
  // A link is never followed, nor removed.
  fs::create_directory(temp_ / "target");
  std::ofstream(temp_ / "target" / "keep") << "keep";
  makeOld(temp_ / "target");
  fs::create_directory_symlink(temp_ / "target", temp_ / (ended + "link"));
#endif
  std::string error;
  ASSERT_NE(panelhost::module_library::open(VUR_MODULE_PATH, error), nullptr) << error;
  for (const entry& e : entries) {
    EXPECT_EQ(fs::exists(temp_ / e.name), e.stays) << e.name;
  }
#ifndef _WIN32
  EXPECT_TRUE(fs::is_symlink(temp_ / (ended + "link")));
  EXPECT_TRUE(fs::exists(temp_ / "target" / "keep"));
#endif
}

// Links left where a sweep or a copy's own removal meets them: a link named as an ended
// process's copy, a link inside an ended copy's folder, and a running copy's folder replaced by
// a link before the module is closed. Each link is removed or left, never followed.
TEST_F(ModuleCopy, LinksAreNeverFollowed) {
  const std::string ended = "panelhost-module-2147483644-";
  int made = 0;
  for (const link_kind kind : {link_kind::symbolic, link_kind::junction}) {
    const std::string k = kind == link_kind::symbolic ? "symbolic" : "junction";
    const fs::path named = victim("named-" + k);
    const fs::path inside = victim("inside-" + k);
    const fs::path own = victim("own-" + k);
    if (!makeLink(kind, named, temp_ / (ended + "link-" + k))) {
      std::cout << "this system makes no " << k << " link; not tried\n";
      continue;
    }
    ++made;
    const fs::path holder = temp_ / (ended + "holder-" + k);
    fs::create_directory(holder);
    ASSERT_TRUE(makeLink(kind, inside, holder / "link"));
    writeFile(holder / "file", "x");
    makeOld(holder);

    std::string error;
    std::unique_ptr<panelhost::module_library> library =
        panelhost::module_library::open(VUR_MODULE_PATH, error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_TRUE(intact(named)) << k;
    EXPECT_TRUE(intact(inside)) << k;
    EXPECT_FALSE(fs::exists(holder / "file")) << k << ": the ended copy was not removed";

    ASSERT_EQ(copies().size(), 1u);
    const fs::path folder = temp_ / copies().front();
    fs::rename(folder, temp_ / ("moved-" + k));
    ASSERT_TRUE(makeLink(kind, own, folder));
    library.reset();
    EXPECT_TRUE(intact(own)) << k;
  }
  if (made == 0) {
    GTEST_SKIP() << "this system makes no link to a folder";
  }
}

// Files that are no whole module, each refused with a message before anything is loaded: a
// cut ELF module would be mapped past its end and end the process on its first touch.
TEST_F(ModuleCopy, AFileThatIsNoWholeModuleIsRefusedWithAMessage) {
  struct row {
    std::string name;
    fs::path file;
    std::string message;
  };
  std::vector<row> rows;
  const std::string whole = fileBytes(VUR_MODULE_PATH);
  fs::create_directory(temp_ / "folder.so");
  rows.push_back({"a folder", temp_ / "folder.so", "a folder, not a module file"});
#ifdef _WIN32
  rows.push_back({"a device", "NUL", "a device, not a module file"});
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{300}, std::size_t{1024},
        whole.size() / 100, whole.size() / 2, whole.size() / 4}) {
    const fs::path file = temp_ / ("cut-" + std::to_string(length) + ".dll");
    writeFile(file, whole.substr(0, length));
    rows.push_back({"cut at " + std::to_string(length), file,
                    length < 2 ? "not a module (no PE file)" : "not a whole module"});
  }
  // A whole file of another machine, refused by the system's loader: its refusal as text.
  std::string other = whole;
  std::uint32_t pe = 0;
  std::memcpy(&pe, &other[0x3c], 4);
  other[pe + 4] = '\xc4';  // IMAGE_FILE_MACHINE_ARMNT
  other[pe + 5] = '\x01';
  writeFile(temp_ / "other.dll", other);
  rows.push_back({"another machine's", temp_ / "other.dll", "(error "});
#else
  rows.push_back({"a device", "/dev/zero", "a device, not a module file"});
  // Whole, but for another machine: the system's loader refuses it, named as the module.
  std::string other = whole;
  const bool arm = static_cast<unsigned char>(other[EI_NIDENT + 2]) == EM_AARCH64;  // e_machine
  other[EI_NIDENT + 2] = static_cast<char>(arm ? EM_X86_64 : EM_AARCH64);
  writeFile(temp_ / "other.so", other);
  rows.push_back({"another machine's", temp_ / "other.so",
                  "cannot load " + (temp_ / "other.so").string() + ": "});
  ASSERT_EQ(mkfifo((temp_ / "fifo.so").c_str(), 0600), 0);
  rows.push_back({"a FIFO without a writer", temp_ / "fifo.so", "a FIFO, not a module file"});
  // Cuts inside the loadable segments (the file's end holds no more than debugging data).
  // Where the last loadable segment ends, read from the module's own headers.
  std::size_t loaded = 0;
  {
    Elf64_Ehdr header;
    ASSERT_GE(whole.size(), sizeof header);
    std::memcpy(&header, whole.data(), sizeof header);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
      Elf64_Phdr segment;
      std::memcpy(&segment, whole.data() + header.e_phoff + i * sizeof segment, sizeof segment);
      if (segment.p_type == PT_LOAD) {
        loaded = std::max<std::size_t>(loaded, segment.p_offset + segment.p_filesz);
      }
    }
  }
  ASSERT_LT(loaded, whole.size());
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{1024}, loaded / 100,
        loaded / 2, loaded * 3 / 4, loaded - 1}) {
    const fs::path file = temp_ / ("cut-" + std::to_string(length) + ".so");
    writeFile(file, whole.substr(0, length));
    rows.push_back({"cut at " + std::to_string(length), file,
                    length < 16 ? "not a module (no ELF file)" : "not a whole module"});
  }
#endif
  // A file larger than any module is refused before it is read (a sparse one here).
  {
    std::ofstream(temp_ / "huge.so") << "\x7f"
                                        "ELF";
    fs::resize_file(temp_ / "huge.so", (std::uintmax_t{256} << 20) + 1);
    rows.push_back({"larger than the limit", temp_ / "huge.so", "larger than 256 MiB"});
  }
  for (const row& r : rows) {
    std::string error;
    EXPECT_EQ(panelhost::module_library::open(r.file.string(), error), nullptr) << r.name;
    EXPECT_EQ(error.rfind("cannot load " + r.file.string() + ": ", 0), 0u)
        << r.name << ": " << error;
    EXPECT_NE(error.find(r.message), std::string::npos) << r.name << ": " << error;
    EXPECT_EQ(error.find("panelhost-module-"), std::string::npos)
        << r.name << ": names the copy: " << error;
    EXPECT_EQ(error.find("%1"), std::string::npos) << r.name << ": " << error;
  }
  EXPECT_TRUE(copies().empty());
}

// The version told is the one of the copy loaded, also when the module's file is replaced
// while it loads (here by the module itself, as it is loaded): at the first load and at a
// reload.
TEST_F(ModuleCopy, TheVersionToldIsTheCopyLoaded) {
  const fs::path module = temp_ / fs::path(WATCH_SWAPPING_PATH).filename();
  fs::copy_file(WATCH_SWAPPING_PATH, module);
  setVariable("WATCH_SWAP_FROM", WATCH_FIRST_PATH);
  setVariable("WATCH_SWAP_TO", module.string());
  panelhost::panel_options options;
  options.modulePath = module.string();
  std::string error;
  std::unique_ptr<panelhost::host_session> session =
      panelhost::host_session::open(options, panelhost::defaultRouterConfig(), error);
  ASSERT_NE(session, nullptr) << error;
  EXPECT_EQ(panelhost::moduleVersionOfFile(module.string()).text, "1");  // swapped as it loaded
  EXPECT_EQ(session->state().moduleVersion, "version 3 (identification text)");

  fs::copy_file(WATCH_SWAPPING_PATH, module, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(session->reload(error)) << error;
  EXPECT_EQ(panelhost::moduleVersionOfFile(module.string()).text, "1");
  EXPECT_EQ(session->state().reload.version, "version 3 (identification text)");
  EXPECT_EQ(session->state().moduleVersion, "version 3 (identification text)");
  session.reset();
  setVariable("WATCH_SWAP_TO", (temp_ / "nothing").string());
}

#if !defined(_WIN32) && UINTPTR_MAX > 0xffffffffu
// The bounds of the ELF check on a module of one header and one program header (120 bytes):
// what lies exactly inside the file passes, a byte more does not, also where a sum
// overflows.
TEST_F(ModuleCopy, TheElfCheckTakesWhatLiesInsideTheFile) {
  struct row {
    const char* name;
    std::function<void(Elf64_Ehdr&, Elf64_Phdr&)> change;
    std::size_t size;
    const char* fault;  // "" for a whole module
  };
  const row rows[] = {
      {"the segment ends at the last byte", [](Elf64_Ehdr&, Elf64_Phdr&) {}, 120, ""},
      {"from byte 1 to the last",
       [](Elf64_Ehdr&, Elf64_Phdr& p) {
         p.p_offset = 1;
         p.p_filesz = 119;
       },
       120, ""},
      {"a byte past the end", [](Elf64_Ehdr&, Elf64_Phdr& p) { p.p_filesz = 121; }, 120,
       "its loadable segment 0 ends at byte 121"},
      {"from byte 1, a byte past",
       [](Elf64_Ehdr&, Elf64_Phdr& p) {
         p.p_offset = 1;
         p.p_filesz = 120;
       },
       120, "ends at byte 121"},
      {"an offset that wraps",
       [](Elf64_Ehdr&, Elf64_Phdr& p) {
         p.p_offset = ~Elf64_Off{0};
         p.p_filesz = 2;
       },
       120, "not a whole module"},
      {"past the end, but no loadable segment",
       [](Elf64_Ehdr&, Elf64_Phdr& p) {
         p.p_type = PT_NOTE;
         p.p_filesz = 500;
       },
       120, ""},
      {"the program headers cut", [](Elf64_Ehdr& e, Elf64_Phdr&) { e.e_phnum = 2; }, 120,
       "its program headers ends at byte 176"},
      {"the program headers a byte past", [](Elf64_Ehdr& e, Elf64_Phdr&) { e.e_phoff = 65; }, 120,
       "its program headers ends at byte 121"},
      {"the file header cut", [](Elf64_Ehdr&, Elf64_Phdr&) {}, 63,
       "its file header ends at byte 64"},
      {"no program header", [](Elf64_Ehdr& e, Elf64_Phdr&) { e.e_phnum = 0; }, 120, "malformed"},
      {"program headers of another size", [](Elf64_Ehdr& e, Elf64_Phdr&) { e.e_phentsize = 55; },
       120, "malformed"},
      {"32-bit", [](Elf64_Ehdr& e, Elf64_Phdr&) { e.e_ident[EI_CLASS] = ELFCLASS32; }, 120,
       "not a module for this host"},
      {"the other byte order", [](Elf64_Ehdr& e, Elf64_Phdr&) { e.e_ident[EI_DATA] = ELFDATA2MSB; },
       120, "not a module for this host"},
      {"no ELF mark", [](Elf64_Ehdr& e, Elf64_Phdr&) { e.e_ident[EI_MAG1] = 'X'; }, 120,
       "no ELF file"},
  };
  for (const row& r : rows) {
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_phoff = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 1;
    Elf64_Phdr segment{};
    segment.p_type = PT_LOAD;
    segment.p_filesz = 120;
    r.change(header, segment);
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    bytes.append(reinterpret_cast<const char*>(&segment), sizeof segment);
    bytes.resize(r.size);
    const fs::path file = temp_ / "small.so";
    writeFile(file, bytes);
    panelhost::module_version version;
    std::string error;
    EXPECT_EQ(panelhost::inspectModule(file.string(), version, error), *r.fault == '\0')
        << r.name << ": " << error;
    EXPECT_NE(error.find(r.fault), std::string::npos) << r.name << ": " << error;
  }
}
#endif

}  // namespace
