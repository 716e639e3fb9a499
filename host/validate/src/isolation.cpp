#include <exception>

#include "checks.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

namespace panelhost {

namespace {

check_outcome runHere(const std::function<check_outcome()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return {check_status::crashed, std::string("an exception escaped: ") + error.what()};
  } catch (...) {
    return {check_status::crashed, "an exception escaped"};
  }
}

#ifndef _WIN32

// The child writes the outcome as one status byte and the message.
check_outcome runInChild(const std::function<check_outcome()>& body) {
  int channel[2];
  if (pipe(channel) != 0) {
    return runHere(body);
  }
  const pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    return runHere(body);
  }
  if (child == 0) {
    close(channel[0]);
    const check_outcome outcome = runHere(body);
    std::string message(1, static_cast<char>('0' + static_cast<int>(outcome.status)));
    message += outcome.message;
    std::size_t sent = 0;
    while (sent < message.size()) {
      const ssize_t n = write(channel[1], message.data() + sent, message.size() - sent);
      if (n <= 0) {
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    close(channel[1]);
    _exit(0);
  }
  close(channel[1]);
  std::string received;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(channel[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  close(channel[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      return {check_status::crashed, "the check's process was lost"};
    }
  }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = strsignal(signal);
    return {check_status::crashed, "the check died of signal " + std::to_string(signal) +
                                       (name != nullptr ? std::string(" (") + name + ")" : "")};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || received.empty()) {
    return {check_status::crashed,
            "the check ended without a result (exit status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")"};
  }
  check_outcome outcome;
  outcome.status = static_cast<check_status>(received[0] - '0');
  outcome.message = received.substr(1);
  return outcome;
}

#endif

}  // namespace

check_outcome runGuarded(const std::function<check_outcome()>& body, bool isolate) {
#ifndef _WIN32
  if (isolate) {
    return runInChild(body);
  }
#else
  (void)isolate;
#endif
  return runHere(body);
}

}  // namespace panelhost
