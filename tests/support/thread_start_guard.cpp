// Windows test programs only; gtest_main compiles it into each. GoogleTest's thread-local
// storage on Windows starts a watcher thread the first time a thread uses it (SCOPED_TRACE
// does, and so does every failure report). When the test is short, the process can end
// while that thread is still starting, and Wine 8 then kills the whole process with SIGSEGV
// during exit, after "[  PASSED  ]" was printed (about one run in a hundred with output to a
// pipe and four runs in parallel, as ctest -j4 does). A thread that has got as far as its
// DLL_THREAD_ATTACH is past that window, so before the first test this starts the watcher
// for the main thread and waits for its attach notification, which a TLS callback of this
// program reports.
#include <windows.h>

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// Set by the first thread that attaches after the test environment reset it.
HANDLE threadAttached = CreateEventA(nullptr, TRUE, FALSE, nullptr);

void NTAPI onThreadNotification(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH && threadAttached != nullptr) {
    SetEvent(threadAttached);
  }
}

class watcher_thread_started final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (threadAttached == nullptr) {
      return;
    }
    ResetEvent(threadAttached);
    { SCOPED_TRACE("starting the thread-local watcher of the main thread"); }
    // It attaches within milliseconds; the limit only keeps a broken loader from hanging.
    WaitForSingleObject(threadAttached, 10000);
  }
};

::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new watcher_thread_started);

using tls_callback = std::remove_pointer_t<PIMAGE_TLS_CALLBACK>;

}  // namespace

// The loader calls the callbacks listed in .CRT$XL* for every thread that starts.
extern "C" __attribute__((section(".CRT$XLY"), used)) tls_callback* const vurThreadStartCallback =
    onThreadNotification;
