#include "module_end_watch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else

#include <unistd.h>
#include <cerrno>
#endif

namespace panelhost {
namespace {

// The call under way, for handlers that may neither lock nor allocate: written by the
// module thread before `inCall` is set, read only while it is set.
char callName[160];
std::atomic<bool> inCall{false};
thread_local bool onModuleThread = false;

constexpr char kEnded[] = "panelhost run: the module ended the process";

#ifdef _WIN32

void writeError(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
            nullptr);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* info) {
  if (inCall.load() && onModuleThread) {
    char code[32];
    std::snprintf(code, sizeof code, "0x%08lX",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    writeError(kEnded);
    writeError(" with exception ");
    writeError(code);
    writeError(" during ");
    writeError(callName);
    writeError("\n");
    // At once, with the code the exception would have ended it with: left to the system,
    // a debugger may be started on it and wait for someone.
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

// abort() is no exception on Windows: the C library raises SIGABRT.
extern "C" void onAbort(int number) {
  if (inCall.load() && onModuleThread) {
    writeError(kEnded);
    writeError(" with SIGABRT during ");
    writeError(callName);
    writeError("\n");
  }
  std::signal(number, SIG_DFL);
  std::raise(number);
}

void prepareModuleThread() {
  // Room for the filter to run after a stack overflow.
  ULONG reserve = 32 * 1024;
  SetThreadStackGuarantee(&reserve);
}

#else

void writeError(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

struct fatal_signal {
  int number;
  const char* name;
};
constexpr fatal_signal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},
    {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"},
};

extern "C" void onFatalSignal(int number) {
  if (inCall.load() && onModuleThread) {
    const char* name = "a fatal signal";
    for (const fatal_signal& s : kFatalSignals) {
      if (s.number == number) {
        name = s.name;
      }
    }
    writeError(kEnded);
    writeError(" with ");
    writeError(name);
    writeError(" during ");
    writeError(callName);
    writeError("\n");
  }
  // The handler was reset on entry (SA_RESETHAND) and the signal is not blocked
  // (SA_NODEFER): this ends the process as the signal would have.
  raise(number);
}

// A stack for the handler on the module thread, unless it has one already (the sanitizers
// give every thread theirs).
class alternate_stack {
 public:
  alternate_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) {
      return;
    }
    memory_ = std::make_unique<char[]>(kBytes);
    stack_t mine{};
    mine.ss_sp = memory_.get();
    mine.ss_size = kBytes;
    if (sigaltstack(&mine, nullptr) != 0) {
      memory_.reset();
    }
  }
  ~alternate_stack() {
    if (!memory_) {
      return;
    }
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  alternate_stack(const alternate_stack&) = delete;
  alternate_stack& operator=(const alternate_stack&) = delete;

 private:
  static constexpr std::size_t kBytes = 64 * 1024;
  std::unique_ptr<char[]> memory_;
};

void prepareModuleThread() {
  static thread_local alternate_stack stack;
}

#endif

extern "C" void onProcessExit() {
  if (!inCall.load()) {
    return;
  }
  writeError(kEnded);
  writeError(" during ");
  writeError(callName);
  writeError("\n");
  std::_Exit(kModuleEndedExit);
}

}  // namespace

void watchModuleEnd() {
  static bool installed = false;
  if (installed) {
    return;
  }
  installed = true;
  std::atexit(onProcessExit);
#ifdef _WIN32
  SetUnhandledExceptionFilter(onUnhandledException);
  std::signal(SIGABRT, onAbort);
#else
  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  action.sa_flags = static_cast<int>(SA_ONSTACK | SA_RESETHAND | SA_NODEFER);
  sigemptyset(&action.sa_mask);
  for (const fatal_signal& s : kFatalSignals) {
    sigaction(s.number, &action, nullptr);
  }
#endif
}

void noteModuleCall(const std::string& call) {
  if (!onModuleThread) {
    onModuleThread = true;
    prepareModuleThread();
  }
  inCall.store(false);
  if (call.empty()) {
    return;
  }
  const std::size_t n = std::min(call.size(), sizeof callName - 1);
  std::memcpy(callName, call.data(), n);
  callName[n] = '\0';
  inCall.store(true);
}

}  // namespace panelhost
