// The module is loaded from a copy in a folder of its own; copies that ended processes left
// behind go, everything else in the temporary folder stays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "panelhost/module_library.h"

#ifdef _WIN32
#include <windows.h>
#else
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

void setTemporaryFolder(const std::string& folder) {
#ifdef _WIN32
  _putenv_s("TMP", folder.c_str());
  _putenv_s("TEMP", folder.c_str());
#else
  setenv("TMPDIR", folder.c_str(), 1);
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
      fs::create_directory(temp_ / e.name);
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

}  // namespace
