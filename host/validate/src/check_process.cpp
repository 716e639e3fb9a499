/*
 * Bounds a check's child process and cleans up after it. On Windows a job object carries the
 * limits and ends its processes. Elsewhere the forked child sets itself up in becomeCheckChild,
 * and the validator later calls endProcessTree, which finds stray descendants only if a subreaper
 * was alive when they lost their parent. stop_signals shares one global flag with its handler, so
 * two of them alive at once would disturb each other.
 */
#include "check_process.h"

#include "panelhost/validate.h"

#ifdef _WIN32
#include <cstdint>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#endif

// The address sanitizer reserves far more address space than any limit a check would set.
#if defined(__SANITIZE_ADDRESS__)
#define VUR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VUR_ADDRESS_SANITIZER 1
#endif
#endif

namespace panelhost {

bool builtWithAddressSanitizer() {
#ifdef VUR_ADDRESS_SANITIZER
  return true;
#else
  return false;
#endif
}

#ifdef _WIN32

HANDLE makeCheckJob(const child_limits& limits) {
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) {
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (limits.memoryMb > 0) {
    info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    const unsigned long long bytes = static_cast<unsigned long long>(limits.memoryMb) << 20;
    // On a 32-bit build the default 4096 MB is 4294967296 bytes, one more than SIZE_MAX, so the
    // limit is capped rather than wrapping to 0.
    info.ProcessMemoryLimit = bytes > SIZE_MAX ? SIZE_MAX : static_cast<SIZE_T>(bytes);
  }
  if (limits.cpuSeconds > 0) {
    info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_TIME;
    // The job counts time in units of 100 nanoseconds: 120 seconds become 1200000000.
    info.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart =
        static_cast<LONGLONG>(limits.cpuSeconds) * 10000000;
  }
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

#else

namespace {

void waitFor(pid_t pid, int* status) {
  // A signal noted by stop_signals can interrupt the wait; without the retry the child would stay
  // unreaped.
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// The children of this process, from their /proc entries.
std::vector<pid_t> childrenOfThisProcess() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return found;
  }
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) {
      continue;
    }
    const std::string path = std::string("/proc/") + entry->d_name + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    // A process may end between the directory read and this open; it is then passed over.
    if (file == nullptr) {
      continue;
    }
    char line[512];
    const std::size_t n = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    line[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
    const char* nameEnd = std::strrchr(line, ')');
    char state = 0;
    int parent = 0;
    if (nameEnd != nullptr && std::sscanf(nameEnd + 1, " %c %d", &state, &parent) == 2 &&
        parent == self) {
      found.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
  }
  closedir(proc);
  return found;
}

void setLimit(int resource, rlim_t value, rlim_t hard) {
  rlimit limit{value, hard};
  setrlimit(resource, &limit);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(sizeof kStopSignals / sizeof kStopSignals[0] == 3,
              "stop_signals keeps one slot each");
volatile std::sig_atomic_t g_stopSignal = 0;

// Runs as a signal handler, so it does no more than store the number; the ending is left to
// stop().
void noteStopSignal(int signal) {
  g_stopSignal = signal;
}

}  // namespace

[[noreturn]] void becomeCheckChild(pid_t parent, int channelFd, int tokenFd,
                                   const child_limits& limits, const char* program,
                                   char* const* argv) {
  // A group of its own, so that whatever the module starts goes with it; and it dies with
  // the validator.
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent ended before the prctl call, no death signal will come; a changed parent id
  // reveals that case.
  if (getppid() != parent) {
    _exit(127);
  }
  // The channel at 3 and the token at 4, moved out of the way first so that neither
  // overwrites the other.
  const int channelCopy = fcntl(channelFd, F_DUPFD_CLOEXEC, 10);
  const int tokenCopy = fcntl(tokenFd, F_DUPFD_CLOEXEC, 10);
  // dup2 clears close-on-exec on its result, so 3 and 4 stay open across execv while the copies at
  // 10 and above close.
  if (channelCopy < 0 || tokenCopy < 0 || dup2(channelCopy, 3) < 0 || dup2(tokenCopy, 4) < 0) {
    _exit(127);
  }
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull >= 0) {
    dup2(devNull, 0);
  }
  if (limits.memoryMb > 0 && !builtWithAddressSanitizer()) {
    const rlim_t bytes = static_cast<rlim_t>(limits.memoryMb) << 20;
    setLimit(RLIMIT_AS, bytes, bytes);
  }
  if (limits.cpuSeconds > 0) {
    // SIGXCPU at the limit; a module that catches it is killed a little later.
    const auto seconds = static_cast<rlim_t>(limits.cpuSeconds);
    setLimit(RLIMIT_CPU, seconds, seconds + 2);
  }
  execv(program, argv);
  _exit(127);
}

void endProcessTree(pid_t pid, bool reaped, int* status) {
  // The negative pid addresses the whole group, which can still have members after its leader was
  // reaped.
  kill(-pid, SIGKILL);
  if (!reaped) {
    // Reaches the child also when it has not yet made its own group.
    kill(pid, SIGKILL);
    waitFor(pid, status);
  }
  // Killing a process can hand its own children to this one, so each round looks again. Every
  // child of this process is taken as the check's, so the caller must have no others running. The
  // count keeps endless forking from holding the validator here.
  for (int round = 0; round < 64; ++round) {
    const std::vector<pid_t> orphans = childrenOfThisProcess();
    if (orphans.empty()) {
      return;
    }
    for (const pid_t orphan : orphans) {
      kill(orphan, SIGKILL);
    }
    for (const pid_t orphan : orphans) {
      waitFor(orphan, nullptr);
    }
  }
}

stop_signals::stop_signals() {
  g_stopSignal = 0;
  struct sigaction noting {};
  noting.sa_handler = noteStopSignal;
  sigemptyset(&noting.sa_mask);
  for (std::size_t i = 0; i < kCount; ++i) {
    sigaction(kStopSignals[i], nullptr, &before_[i]);
    installed_[i] = before_[i].sa_handler != SIG_IGN;
    if (installed_[i]) {
      sigaction(kStopSignals[i], &noting, nullptr);
    }
  }
}

stop_signals::~stop_signals() {
  restore();
}

bool stop_signals::stopping() const {
  return g_stopSignal != 0;
}

// Call only once stopping() is true, since a signal number is needed. The default action is set
// before raising so that the signal ends the program; should raise return, SIGTERM (15) gives exit
// code 143.
void stop_signals::stop() {
  const int signal = g_stopSignal;
  restore();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  _exit(128 + signal);
}

void stop_signals::restore() {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (installed_[i]) {
      sigaction(kStopSignals[i], &before_[i], nullptr);
      installed_[i] = false;
    }
  }
}

// The earlier setting is kept, so the destructor puts back what was there rather than switching it
// off.
subreaper::subreaper() {
  prctl(PR_GET_CHILD_SUBREAPER, &before_);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

subreaper::~subreaper() {
  prctl(PR_SET_CHILD_SUBREAPER, before_);
}

#endif

}  // namespace panelhost
