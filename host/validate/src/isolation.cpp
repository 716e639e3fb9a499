#include "isolation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "check_process.h"
#include "panelhost/system_error_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace panelhost {

namespace {

// A frame: "@@vur-check TOKEN KIND LENGTH\n" and LENGTH bytes. The token is fresh for every
// child, so that nothing but the runner writes a frame that is taken; the result is the last
// frame the runner sends.
constexpr char kFrameTag[] = "@@vur-check ";
// Both ends keep this limit: sendFrame cuts a payload to it, and the reader refuses a frame that
// announces more.
constexpr std::size_t kMaxPayload = 1 << 20;
constexpr std::size_t kTokenLength = 16;

// What the parent has read of the child's channel.
struct channel_reader {
  std::string token;
  std::string buffer;
  std::string doing = "starting";
  bool haveResult = false;
  bool garbage = false;
  bool afterResult = false;  // a frame came after the result
  check_outcome result;

  void take(const char* data, std::size_t size) {
    const std::string prefix = kFrameTag + token + " ";
    if (garbage) {
      return;
    }
    buffer.append(data, size);
    if (haveResult) {
      watchAfterResult(prefix);
      return;
    }
    for (;;) {
      // Even the first bytes of a frame must be its own.
      const std::size_t seen = std::min(buffer.size(), prefix.size());
      if (buffer.compare(0, seen, prefix, 0, seen) != 0) {
        garbage = true;
        return;
      }
      const std::size_t headerEnd = buffer.find('\n');
      if (headerEnd == std::string::npos) {
        garbage = buffer.size() > prefix.size() + 64;
        return;
      }
      const std::string header = buffer.substr(prefix.size(), headerEnd - prefix.size());
      const std::size_t blank = header.find(' ');
      if (blank == std::string::npos) {
        garbage = true;
        return;
      }
      const std::string kind = header.substr(0, blank);
      const std::string digits = header.substr(blank + 1);
      if (digits.empty() || digits.size() > 7 ||
          digits.find_first_not_of("0123456789") != std::string::npos) {
        garbage = true;
        return;
      }
      const std::size_t length = std::stoul(digits);
      if (length > kMaxPayload) {
        garbage = true;
        return;
      }
      if (buffer.size() < headerEnd + 1 + length) {
        return;
      }
      const std::string payload = buffer.substr(headerEnd + 1, length);
      buffer.erase(0, headerEnd + 1 + length);
      if (kind == "doing") {
        doing = payload;
      } else if (kind == "result") {
        takeResult(payload);
        if (haveResult) {
          watchAfterResult(prefix);
        }
        return;
      } else {
        garbage = true;
        return;
      }
    }
  }

  // The runner sends nothing after its result, so a frame of this channel that follows one
  // means that one of the two was forged. Other bytes are ignored: a process the module left
  // behind may still write to where the channel was.
  void watchAfterResult(const std::string& prefix) {
    if (buffer.find(prefix) != std::string::npos) {
      afterResult = true;
      garbage = true;
    } else if (buffer.size() >= prefix.size()) {
      buffer.erase(0, buffer.size() - (prefix.size() - 1));
    }
  }

  // The first line is the status name and all the rest is the message, which may have several
  // lines or be empty. The name must match statusName exactly, so sender and reader depend on the
  // same spellings; an unknown name counts as garbage.
  void takeResult(const std::string& payload) {
    const std::size_t line = payload.find('\n');
    const std::string status = payload.substr(0, line);
    const std::string message = line == std::string::npos ? "" : payload.substr(line + 1);
    for (check_status known : {check_status::passed, check_status::failed, check_status::crashed,
                               check_status::timedOut, check_status::skipped}) {
      if (status == statusName(known)) {
        haveResult = true;
        result = {known, message};
        return;
      }
    }
    garbage = true;
  }

  check_outcome outcomeWithout(const std::string& how) const {
    if (afterResult) {
      return {
          check_status::crashed,
          "the channel carried a frame after its result, so one of them was forged (" + how + ")"};
    }
    if (garbage) {
      return {check_status::crashed,
              "the channel carried something that is not a result (" + how + ")"};
    }
    return {check_status::crashed, "the process ended without a result (" + how + ")"};
  }
};

// The zero-padded format gives exactly 16 lowercase hex digits even for a small number, which is
// the form validToken demands. The array has one more place for the terminating null.
std::string freshToken() {
  std::random_device device;
  std::mt19937_64 random(
      (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

// The last progress note goes into both the message and the outcome's `doing`. %g keeps the limit
// short: 30 prints as "30" and 2.5 as "2.5".
check_outcome timedOut(double seconds, const channel_reader& reader) {
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", seconds);
  return {
      check_status::timedOut,
      std::string("no result within ") + limit + " s; the child was killed while " + reader.doing,
      reader.doing};
}

// The token as the child reads it: exactly its characters, then the end.
bool validToken(const char* token, std::size_t size) {
  if (size != kTokenLength) {
    return false;
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (std::strchr("0123456789abcdef", token[i]) == nullptr || token[i] == '\0') {
      return false;
    }
  }
  return true;
}

// A clear that the compiler may not drop, for memory that held the token.
void wipe(void* memory, std::size_t size) {
#ifdef _WIN32
  SecureZeroMemory(memory, size);
#else
  explicit_bzero(memory, size);
#endif
}

// How the child keeps its token while the module runs: never as text and never on the heap,
// where freed copies would linger, but masked with random bytes in a mapping of its own; a
// frame's header is built on the stack from it and wiped once written. A module that knows
// this code can still undo it (it can read all of this process); one that searches memory for
// the token's text, or for frames the runner freed, finds neither.
struct kept_token {
  unsigned char masked[kTokenLength];
  unsigned char mask[kTokenLength];
};

kept_token* mapTokenStore() {
#ifdef _WIN32
  return static_cast<kept_token*>(
      VirtualAlloc(nullptr, sizeof(kept_token), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
#else
  void* page =
      mmap(nullptr, sizeof(kept_token), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return page == MAP_FAILED ? nullptr : static_cast<kept_token*>(page);
#endif
}

// The child's end of the channel.
struct child_state {
  bool open = false;
  kept_token* token = nullptr;
#ifdef _WIN32
  HANDLE handle = INVALID_HANDLE_VALUE;
#else
  int fd = -1;
#endif
};
child_state child;

bool writeAll(const char* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
#ifdef _WIN32
    DWORD n = 0;
    if (!WriteFile(child.handle, data + sent, static_cast<DWORD>(size - sent), &n, nullptr) ||
        n == 0) {
      return false;
    }
#else
    const ssize_t n = write(child.fd, data + sent, size - sent);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
#endif
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void sendFrame(const char* kind, const std::string& payload) {
  if (!child.open) {
    return;
  }
  const std::size_t length = std::min(payload.size(), kMaxPayload);
  const std::string rest = std::string(" ") + kind + " " + std::to_string(length) + "\n";
  char header[sizeof kFrameTag + kTokenLength + 32];
  if (rest.size() > sizeof header - (sizeof kFrameTag - 1) - kTokenLength) {
    return;
  }
  std::size_t used = sizeof kFrameTag - 1;
  std::copy(kFrameTag, kFrameTag + used, header);
  for (std::size_t i = 0; i < kTokenLength; ++i) {
    header[used++] = static_cast<char>(child.token->masked[i] ^ child.token->mask[i]);
  }
  std::copy(rest.begin(), rest.end(), header + used);
  used += rest.size();
  if (writeAll(header, used)) {
    writeAll(payload.data(), length);
  }
  wipe(header, sizeof header);
}

// Held in a function's static so that it is constructed on first use, whatever the order in which
// other globals are initialized.
std::function<void(const check_outcome&)>& inProcessEnd() {
  static std::function<void(const check_outcome&)> report;
  return report;
}

#ifdef _WIN32

// One argument as the C runtime splits a command line.
std::string quoteArgument(const std::string& arg) {
  // Backslashes are special only before a quote, so they are counted and held back until the next
  // character is known. One backslash and a quote become three backslashes and a quote; a
  // backslash before an ordinary letter stays single.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  // Backslashes at the end come before the closing quote and are doubled, or the last one would
  // escape it and join this argument to the next.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

check_outcome runChild(const std::string& program, std::vector<std::string> args,
                       const child_limits& limits) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    return {check_status::crashed, "cannot make the check's channel"};
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  channel_reader reader;
  reader.token = freshToken();
  // The token goes through a pipe of its own, which the child reads and closes.
  HANDLE tokenRead = nullptr;
  HANDLE tokenWrite = nullptr;
  DWORD written = 0;
  if (!CreatePipe(&tokenRead, &tokenWrite, &inherit, 0) ||
      !SetHandleInformation(tokenWrite, HANDLE_FLAG_INHERIT, 0) ||
      !WriteFile(tokenWrite, reader.token.data(), static_cast<DWORD>(reader.token.size()), &written,
                 nullptr) ||
      written != reader.token.size()) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    if (tokenRead != nullptr) {
      CloseHandle(tokenRead);
      CloseHandle(tokenWrite);
    }
    return {check_status::crashed, "cannot make the check's channel"};
  }
  CloseHandle(tokenWrite);
  args.push_back("--child-channel");
  args.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(writeEnd)) + ":" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(tokenRead)));
  std::string commandLine = quoteArgument(program);
  for (const std::string& arg : args) {
    commandLine += " " + quoteArgument(arg);
  }
  HANDLE job = makeCheckJob(limits);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
  CloseHandle(writeEnd);
  CloseHandle(tokenRead);
  if (!started) {
    CloseHandle(readEnd);
    if (job != nullptr) {
      CloseHandle(job);
    }
    return {check_status::crashed,
            "cannot start the check's process: " + systemErrorText(GetLastError())};
  }
  // Where the system refuses the job (this program may run in one that forbids it), the
  // child runs without it and is ended on its own.
  if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  auto endAll = [&] {
    if (job != nullptr) {
      TerminateJobObject(job, 1);
      CloseHandle(job);
      job = nullptr;
    }
  };
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<long long>(limits.timeoutSeconds * 1000));
  bool exited = false;
  auto drainChannel = [&] {
    DWORD available = 0;
    // Bounded, so that a process left holding the channel cannot keep this loop busy.
    for (int reads = 0;
         reads < 256 && PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) &&
         available > 0;
         ++reads) {
      char buffer[4096];
      DWORD n = 0;
      if (!ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) || n == 0) {
        break;
      }
      reader.take(buffer, n);
    }
  };
  for (;;) {
    drainChannel();
    if (reader.haveResult || reader.garbage || exited) {
      break;
    }
    exited = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
    if (!exited && std::chrono::steady_clock::now() > deadline) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
      endAll();
      CloseHandle(process.hProcess);
      CloseHandle(readEnd);
      return timedOut(limits.timeoutSeconds, reader);
    }
  }
  // The result is in, and a child that does not end soon after is ended; one whose channel
  // carried anything else is ended at once.
  // Meanwhile the channel is still read, since a frame after the result shows a forgery.
  const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!exited && !reader.garbage && std::chrono::steady_clock::now() < grace) {
    exited = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
    drainChannel();
  }
  if (!exited) {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  endAll();
  CloseHandle(process.hProcess);
  CloseHandle(readEnd);
  if (reader.haveResult && !reader.garbage) {
    return reader.result;
  }
  char how[64];
  std::snprintf(how, sizeof how, "exit code 0x%08lx", static_cast<unsigned long>(exitCode));
  if (!reader.garbage && exitCode != 0) {
    return {check_status::crashed,
            std::string("the process ended with ") + how + " while " + reader.doing};
  }
  return reader.outcomeWithout(how);
}

#else

check_outcome runChild(const std::string& program, std::vector<std::string> args,
                       const child_limits& limits) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) {
    return {check_status::crashed, "cannot make the check's channel"};
  }
  channel_reader reader;
  reader.token = freshToken();
  // The token waits in a pipe of its own, which the child reads and closes.
  int token[2];
  if (pipe2(token, O_CLOEXEC) != 0) {
    close(channel[0]);
    close(channel[1]);
    return {check_status::crashed, "cannot make the check's channel"};
  }
  const bool tokenWritten = write(token[1], reader.token.data(), reader.token.size()) ==
                            static_cast<ssize_t>(reader.token.size());
  close(token[1]);
  if (!tokenWritten) {
    close(token[0]);
    close(channel[0]);
    close(channel[1]);
    return {check_status::crashed, "cannot make the check's channel"};
  }
  args.push_back("--child-channel");
  args.push_back("3:4");
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::string& arg : args) {
    argv.push_back(&arg[0]);
  }
  argv.push_back(nullptr);

  stop_signals signals;
  const subreaper reaper;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(channel[0]);
    close(channel[1]);
    close(token[0]);
    return {check_status::crashed, "cannot start the check's process"};
  }
  if (pid == 0) {
    becomeCheckChild(parent, channel[1], token[0], limits, program.c_str(), argv.data());
  }
  setpgid(pid, pid);
  close(channel[1]);
  close(token[0]);
  fcntl(channel[0], F_SETFL, fcntl(channel[0], F_GETFL) | O_NONBLOCK);

  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(static_cast<long long>(limits.timeoutSeconds * 1000));
  int status = 0;
  bool exited = false;
  bool eof = false;
  auto drain = [&] {
    char buffer[4096];
    // Bounded, so that a process left holding the channel cannot keep this loop busy.
    for (int reads = 0; reads < 256; ++reads) {
      const ssize_t n = read(channel[0], buffer, sizeof buffer);
      if (n > 0) {
        reader.take(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        eof = true;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      return;
    }
  };
  auto stopNow = [&] {
    endProcessTree(pid, exited, &status);
    close(channel[0]);
    signals.stop();
  };
  while (!reader.haveResult && !reader.garbage && !exited) {
    if (signals.stopping()) {
      stopNow();
    }
    if (!eof) {
      pollfd watch{channel[0], POLLIN, 0};
      poll(&watch, 1, 20);
      drain();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      exited = true;
      drain();
    }
    if (!exited && !reader.haveResult && std::chrono::steady_clock::now() > deadline) {
      endProcessTree(pid, false, &status);
      close(channel[0]);
      return timedOut(limits.timeoutSeconds, reader);
    }
  }
  if (!exited) {
    // The result is in, and a child that does not end soon after is ended; one whose
    // channel carried anything else is ended at once, since nothing it says can be trusted.
    const auto grace = std::chrono::steady_clock::now() +
                       (reader.garbage ? std::chrono::seconds(0) : std::chrono::seconds(5));
    // Meanwhile the channel is still read, since a frame after the result shows a forgery.
    while (!exited && !reader.garbage) {
      exited = waitpid(pid, &status, WNOHANG) == pid;
      if (!eof) {
        drain();
      }
      if (signals.stopping()) {
        stopNow();
      }
      if (!exited && std::chrono::steady_clock::now() > grace) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Whatever the module left running goes too.
  endProcessTree(pid, exited, &status);
  close(channel[0]);
  if (signals.stopping()) {
    signals.stop();
  }
  if (reader.haveResult && !reader.garbage) {
    return reader.result;
  }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = strsignal(signal);
    if (!reader.garbage) {
      return {check_status::crashed, "the process died of signal " + std::to_string(signal) +
                                         (name != nullptr ? std::string(" (") + name + ")" : "") +
                                         " while " + reader.doing};
    }
    return reader.outcomeWithout("signal " + std::to_string(signal));
  }
  return reader.outcomeWithout("exit status " +
                               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

#endif

}  // namespace

// Turns escaping C++ exceptions into a crashed outcome. A fatal signal or an exit inside the check
// still ends this process.
check_outcome runHere(const check_definition& definition, const check_context& context) {
  try {
    return definition.run(context);
  } catch (const std::exception& error) {
    return {check_status::crashed, std::string("an exception escaped: ") + error.what()};
  } catch (...) {
    return {check_status::crashed, "an exception escaped"};
  }
}

check_outcome runCheckInChild(const std::string& program, const std::vector<std::string>& args,
                              const child_limits& limits) {
  return runChild(program, args, limits);
}

bool openChildChannel(const std::string& channel) {
  // "CHANNEL:TOKEN", two descriptors (handles on Windows) in decimal.
  const std::size_t colon = channel.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 20 || colon + 1 == channel.size() ||
      channel.size() - colon - 1 > 20 || channel.find_first_not_of("0123456789") != colon ||
      channel.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
    return false;
  }
  const unsigned long long value = std::strtoull(channel.substr(0, colon).c_str(), nullptr, 10);
  const unsigned long long tokenSource =
      std::strtoull(channel.substr(colon + 1).c_str(), nullptr, 10);
  char token[kTokenLength + 1];
  std::size_t got = 0;
#ifdef _WIN32
  HANDLE tokenHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(tokenSource));
  DWORD n = 0;
  while (got <= kTokenLength &&
         ReadFile(tokenHandle, token + got, static_cast<DWORD>(sizeof token - got), &n, nullptr) &&
         n > 0) {
    got += n;
  }
  CloseHandle(tokenHandle);
  // A crash of the module ends this process at once, with no error box (nor, under Wine, a
  // debugger) to hold it until its deadline.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  child.handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  // Nothing the module starts inherits it.
  if (!SetHandleInformation(child.handle, HANDLE_FLAG_INHERIT, 0)) {
    return false;
  }
#else
  const int tokenFd = static_cast<int>(tokenSource);
  for (;;) {
    const ssize_t n = read(tokenFd, token + got, sizeof token - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
    if (got == sizeof token) {
      break;
    }
  }
  close(tokenFd);
  child.fd = static_cast<int>(value);
  if (fcntl(child.fd, F_SETFD, FD_CLOEXEC) != 0) {
    return false;
  }
#endif
  const bool valid = validToken(token, got);
  if (valid && child.token == nullptr) {
    child.token = mapTokenStore();
  }
  if (valid && child.token != nullptr) {
    std::random_device device;
    for (std::size_t i = 0; i < kTokenLength; ++i) {
      child.token->mask[i] = static_cast<unsigned char>(device());
      child.token->masked[i] = static_cast<unsigned char>(token[i]) ^ child.token->mask[i];
    }
  }
  wipe(token, sizeof token);
  if (!valid || child.token == nullptr) {
    return false;
  }
  child.open = true;
  return true;
}

void sendChildResult(const check_outcome& outcome) {
  sendChildResult(outcome.status, outcome.message);
}

void sendChildResult(check_status status, const std::string& message) {
  sendFrame("result", std::string(statusName(status)) + "\n" + message);
}

void noteProgress(const std::string& what) {
  sendFrame("doing", what);
}

void noteChildProgress(const std::string& what) {
  sendFrame("doing", what);
}

check_result runInChild(const std::string& program, const std::vector<std::string>& args,
                        const child_limits& limits) {
  const check_outcome outcome = runChild(program, args, limits);
  return {"", outcome.status, outcome.message};
}

void setInProcessEnd(std::function<void(const check_outcome&)> report) {
  inProcessEnd() = std::move(report);
}

// Leaves through _exit, which skips static destructors and atexit handlers, the module's among
// them. That also skips the flushing of stdio, hence the fflush calls. In a child the exit status
// is 0 whatever the outcome, as the frame carries the verdict.
void endCheckNow(const check_outcome& outcome) {
  std::fflush(nullptr);
  if (child.open) {
    sendChildResult(outcome);
    _exit(0);
  }
  if (inProcessEnd()) {
    inProcessEnd()(outcome);
  }
  // The report may have printed more since the first flush, and _exit would drop it.
  std::fflush(nullptr);
  _exit(1);
}

}  // namespace panelhost
